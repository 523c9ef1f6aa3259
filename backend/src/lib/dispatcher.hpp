// The one door from the interface to the backend's commands.
#pragma once

#include "lib/app.hpp"
#include "lib/command.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vl {

// Answers a request exactly once. May be called from any thread.
using Responder = std::function<void(const Outcome&)>;

struct Request {
  std::string name;
  Json payload = Json::object();
  bool payload_is_bytes = false;
  Responder respond;
  CallingWindow window;
};

// The answer to a call whose body threw. Argument and command errors are the call's answer as
// they stand. Anything else is a fault of the program: it is written to standard error and the
// call is still answered with it, so that the page never waits for an answer that cannot come.
Outcome answer_of_failure(std::string_view name, std::exception_ptr failure);

// Runs a call's body; whatever it throws becomes its answer as above.
template <class Fn>
Outcome answer_of(std::string_view name, Fn&& body) {
  try {
    return body();
  } catch (...) {
    return answer_of_failure(name, std::current_exception());
  }
}

// Fills the request's arguments from the JSON text the interface sent. A text that is not JSON,
// or an object that names a key twice, cannot be read: the answer text is returned instead.
std::optional<std::string> set_payload_from_text(Request& req, std::string_view text);

class Dispatcher {
 public:
  explicit Dispatcher(App& app);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs one request on the calling thread: a synchronous command is answered before this
  // returns, an asynchronous one is handed to its task. Returns false, without answering, when
  // the name is not a command.
  bool invoke(Request& req);

  // Queues a request for the dispatcher thread, which runs requests one after the other in the
  // order they were submitted. An unknown name is answered "Command {} not found".
  void submit(Request req);

 private:
  void worker();

  App& app_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vl
