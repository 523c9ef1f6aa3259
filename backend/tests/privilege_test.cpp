#include "platform/privilege.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>

namespace {

// Only a refusal for lack of rights needs privilege; every other failure of the same calls (a
// missing device, an I/O error, a busy port, a network that is down ...) does not, whatever
// number another platform gives the same words.
TEST(Privilege, DecidedByErrorNumberAlone) {
  struct Case {
    int err;
    bool want;
  } cases[] = {
      {EPERM, true},     {EACCES, true},       {0, false},           {EIO, false},
      {ENODEV, false},   {ENXIO, false},       {EBUSY, false},       {EADDRINUSE, false},
      {ENETDOWN, false}, {EHOSTUNREACH, false}, {EAFNOSUPPORT, false}, {EPROTONOSUPPORT, false},
      {ENOENT, false},   {EINVAL, false},      {10013, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vl::needs_privilege(c.err), c.want) << c.err;
    EXPECT_EQ(vl::needs_privilege(std::error_code(c.err, std::system_category())), c.want) << c.err;
    EXPECT_EQ(vl::needs_privilege(std::error_code(c.err, std::generic_category())), c.want) << c.err;
  }
  EXPECT_TRUE(vl::needs_privilege(std::make_error_code(std::errc::operation_not_permitted)));
  EXPECT_TRUE(vl::needs_privilege(std::make_error_code(std::errc::permission_denied)));
  // The same numbers in another category mean something else.
  EXPECT_FALSE(vl::needs_privilege(std::make_error_code(static_cast<std::future_errc>(EPERM))));
}

}  // namespace
