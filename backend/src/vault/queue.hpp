// The vault's own queue of work on the blocking pool.
#pragma once

#include "lib/app.hpp"
#include "lib/outcome.hpp"
#include "vault/vault_state.hpp"

#include <asio.hpp>

namespace vl::vault {

// Overwrites with zeros the stack below the caller's frame, where the work it just called left its
// locals: copies of the vault key and opened secrets that no destructor wipes (the crypto
// libraries' own, compiler temporaries).
void wipe_stack_below() noexcept;

// Wipes the stack below the frame that holds it when that frame ends: what functions called from
// there left behind.
struct WipeStackOnExit {
  WipeStackOnExit() = default;
  WipeStackOnExit(const WipeStackOnExit&) = delete;
  WipeStackOnExit& operator=(const WipeStackOnExit&) = delete;
  ~WipeStackOnExit() { wipe_stack_below(); }
};

// Calls `fn` and wipes the stack it used, however it ends.
template <class Fn>
auto then_wipe_stack(Fn&& fn) -> decltype(fn()) {
  WipeStackOnExit wipe;
  return fn();
}

namespace detail {
template <class Fn>
asio::awaitable<Outcome> call_in_queue(Fn* fn) {
  co_return then_wipe_stack(*fn);
}
}  // namespace detail

// Runs `fn` in the vault's queue (one piece of vault work at a time, on the blocking pool) and
// resumes with its answer; what it throws is thrown here.
template <class Fn>
asio::awaitable<Outcome> in_vault_queue(App& app, VaultState& state, Fn fn) {
  std::call_once(state.queue_once, [&] { state.queue.emplace(asio::make_strand(app.blocking_pool().get_executor())); });
  co_return co_await asio::co_spawn(*state.queue, detail::call_in_queue(&fn), asio::use_awaitable);
}

}  // namespace vl::vault
