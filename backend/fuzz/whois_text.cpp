// What RDAP and WHOIS servers send: the HTTP answer with its redirect, the RDAP body shown to the
// user and the referral line of a WHOIS answer.
#include "support.hpp"
#include "whois/whois.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(vl::fuzz::text(data, size));
  std::string error;
  if (auto answer = vl::whois::read_http_answer(text, &error)) {
    if (auto location = vl::whois::find_location_header(answer->headers)) {
      if (auto target = vl::whois::split_redirect_url(*location)) {
        vl::fuzz::expect(!target->first.empty(), "a redirect names a host");
        vl::fuzz::expect(target->second.starts_with("/"), "a redirect path starts at the root");
      }
    }
    (void)vl::whois::pretty_rdap(answer->body);
  } else {
    vl::fuzz::expect(!error.empty(), "a refused answer says why");
  }
  (void)vl::whois::pretty_rdap(text);
  if (auto referral = vl::whois::whois_referral(text)) (void)vl::whois::encode_path_segment(*referral);
  auto encoded = vl::whois::encode_path_segment(text);
  vl::fuzz::expect(encoded.find_first_of("/?#\r\n ") == std::string::npos,
                   "an encoded segment holds no separator, blank or line end");
  return 0;
}
