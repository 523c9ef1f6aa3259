// The system's words for an error number, as every failure text of this program shows them.
#pragma once

#include <string>

namespace vl {

// The system's description of an error number followed by the number, e.g.
// "Operation not permitted (os error 1)".
std::string os_error_text(int err);

}  // namespace vl
