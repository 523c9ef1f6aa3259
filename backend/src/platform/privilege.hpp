// Whether a failed system call was refused for lack of rights: the one place that decides when a
// tool says it needs privileges (and offers the ways around that). Decided from the error number
// alone, never from the words of a message.
#pragma once

#include <cerrno>
#include <system_error>

namespace vl {

// EPERM and EACCES: the call needs a capability (or root) that the process does not hold. Every
// other error number, 0 included, is about something else (a missing device, an I/O failure ...).
constexpr bool needs_privilege(int err) { return err == EPERM || err == EACCES; }

// The same for an error code of the system's (or the portable) category; any other category
// never means missing rights.
inline bool needs_privilege(const std::error_code& ec) {
  return (ec.category() == std::system_category() || ec.category() == std::generic_category()) &&
         needs_privilege(ec.value());
}

}  // namespace vl
