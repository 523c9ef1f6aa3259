// Host names as the network spells them. A name with letters beyond ASCII goes into DNS queries,
// the system resolver, TLS server names, WHOIS queries and child programs in its IDNA A-label
// form ("bücher.test" is "xn--bcher-kva.test"); answers that carry such labels are shown in the
// Unicode form again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vl {

// The A-label form of `host`. An ASCII name or an address comes back unchanged; a name that is
// not a valid internationalised name gives nothing, with the reason in *error.
std::optional<std::string> ascii_host(std::string_view host, std::string* error = nullptr);

// The Unicode form of a name whose labels may be A-labels; a name that does not convert (or
// needs no converting) comes back as it is.
std::string unicode_host(std::string_view host);

}  // namespace vl
