#include "tlscheck/cert_report.hpp"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace vl::tls {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* g) const { GENERAL_NAMES_free(g); }
};

std::string dotted(const ASN1_OBJECT* obj) {
  char buf[256];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 ? std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1)) : "";
}

bool valid_utf8(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    unsigned c = p[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > n) return false;
    unsigned cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An attribute value as text; nullopt when a string value is not valid text.
std::optional<std::string> attribute_value(const ASN1_STRING* s) {
  const unsigned char* d = ASN1_STRING_get0_data(s);
  auto n = static_cast<std::size_t>(ASN1_STRING_length(s));
  switch (ASN1_STRING_type(s)) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
      if (!valid_utf8(d, n)) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(d), n);
    case V_ASN1_BMPSTRING: {
      if (n % 2) return std::nullopt;
      std::string out;
      for (std::size_t i = 0; i < n; i += 2) {
        unsigned u = static_cast<unsigned>(d[i] << 8 | d[i + 1]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
          unsigned lo = static_cast<unsigned>(d[i + 2] << 8 | d[i + 3]);
          if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          i += 2;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          return std::nullopt;
        } else {
          append_utf8(out, u);
        }
      }
      return out;
    }
    case V_ASN1_UNIVERSALSTRING: {
      if (n % 4) return std::nullopt;
      std::string out;
      for (std::size_t i = 0; i < n; i += 4) {
        unsigned cp = static_cast<unsigned>(d[i]) << 24 | d[i + 1] << 16 | d[i + 2] << 8 | d[i + 3];
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        append_utf8(out, cp);
      }
      return out;
    }
    default: {
      static const char* hex = "0123456789ABCDEF";
      std::string out;
      for (std::size_t i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
      }
      return out;
    }
  }
}

std::string attribute_type(const ASN1_OBJECT* obj) {
  static const std::pair<const char*, const char*> kShort[] = {
      {"2.5.4.3", "CN"},  {"2.5.4.6", "C"},  {"2.5.4.7", "L"},  {"2.5.4.8", "ST"},
      {"2.5.4.10", "O"},  {"2.5.4.11", "OU"}, {"0.9.2342.19200300.100.1.25", "DC"},
      {"1.2.840.113549.1.9.1", "Email"},
  };
  std::string oid = dotted(obj);
  for (const auto& [o, name] : kShort)
    if (oid == o) return name;
  int nid = OBJ_obj2nid(obj);
  if (nid != NID_undef)
    if (const char* sn = OBJ_nid2sn(nid)) return sn;
  return "OID(" + oid + ")";
}

std::string display_name(const X509_NAME* name) {
  std::string out;
  int count = X509_NAME_entry_count(name);
  int current_set = -1;
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    int set = X509_NAME_ENTRY_set(e);
    if (i > 0) out += set == current_set ? " + " : ", ";
    current_set = set;
    auto value = attribute_value(X509_NAME_ENTRY_get_data(e));
    if (!value) return "<X509Error: Invalid X.509 name>";
    out += attribute_type(X509_NAME_ENTRY_get_object(e)) + "=" + *value;
  }
  return out;
}

std::string hex_joined(const unsigned char* d, std::size_t n, const char* sep) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += sep;
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

std::string general_name_text(const GENERAL_NAME* g) {
  int type = 0;
  void* value = GENERAL_NAME_get0_value(g, &type);
  switch (type) {
    case GEN_DNS:
    case GEN_EMAIL:
    case GEN_URI: {
      auto* s = static_cast<ASN1_IA5STRING*>(value);
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<std::size_t>(ASN1_STRING_length(s)));
    }
    case GEN_IPADD: {
      auto* s = static_cast<ASN1_OCTET_STRING*>(value);
      const unsigned char* d = ASN1_STRING_get0_data(s);
      auto n = static_cast<std::size_t>(ASN1_STRING_length(s));
      if (n == 4) return std::to_string(d[0]) + "." + std::to_string(d[1]) + "." + std::to_string(d[2]) + "." +
                         std::to_string(d[3]);
      if (n == 16) {
        std::string out;
        char buf[8];
        for (std::size_t i = 0; i < 16; i += 2) {
          std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(d[i] << 8 | d[i + 1]));
          if (i) out += ':';
          out += buf;
        }
        return out;
      }
      return "[" + hex_joined(d, n, ", ") + "]";
    }
    case GEN_OTHERNAME: {
      auto* o = static_cast<OTHERNAME*>(value);
      return "OtherName(" + dotted(o->type_id) + ", [...])";
    }
    case GEN_X400:
      return "X400Address(<unparsed>)";
    case GEN_DIRNAME:
      return "DirectoryName(" + display_name(static_cast<X509_NAME*>(value)) + ")";
    case GEN_EDIPARTY:
      return "EDIPartyName(<unparsed>)";
    case GEN_RID:
      return "RegisteredID(" + dotted(static_cast<ASN1_OBJECT*>(value)) + ")";
    default:
      return "Invalid(tag=" + std::to_string(type) + ", data=)";
  }
}

Json subject_alt_names(X509* cert) {
  Json out = Json::array();
  int found = -1, count = 0;
  for (int i = 0; i < X509_get_ext_count(cert); ++i)
    if (OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(cert, i))) == NID_subject_alt_name) {
      found = i;
      ++count;
    }
  if (count != 1) return out;
  std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
      static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(X509_get_ext(cert, found))));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i)
    out.push_back(general_name_text(sk_GENERAL_NAME_value(names.get(), i)));
  return out;
}

// Reads one DER header at p; returns the content's start and length.
bool der_header(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t* tag, std::size_t* len) {
  if (end - p < 2) return false;
  *tag = *p++;
  std::size_t l = *p++;
  if (l & 0x80) {
    int n = static_cast<int>(l & 0x7F);
    if (n == 0 || n > 4 || end - p < n) return false;
    l = 0;
    while (n--) l = l << 8 | *p++;
  }
  if (static_cast<std::size_t>(end - p) < l) return false;
  *len = l;
  return true;
}

// The serial number's content octets as encoded, found by walking the DER.
std::string serial_text(std::span<const std::uint8_t> der) {
  const std::uint8_t* p = der.data();
  const std::uint8_t* end = p + der.size();
  std::uint8_t tag;
  std::size_t len;
  if (!der_header(p, end, &tag, &len) || tag != 0x30) return "";  // Certificate
  if (!der_header(p, end, &tag, &len) || tag != 0x30) return "";  // TBSCertificate
  if (!der_header(p, end, &tag, &len)) return "";
  if (tag == 0xA0) {  // explicit version: skip it
    p += len;
    if (!der_header(p, end, &tag, &len)) return "";
  }
  if (tag != 0x02) return "";
  return hex_joined(p, len, ":");
}

std::optional<std::int64_t> unix_time(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

std::string display_time(std::int64_t unix_seconds) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "Invalid date: time out of range";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d %d +00:00", months[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

std::string signature_algorithm_name(const std::string& oid) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"1.2.840.113549.1.1.1", "rsaEncryption"},
      {"1.2.840.113549.1.1.2", "md2WithRSAEncryption"},
      {"1.2.840.113549.1.1.3", "md4WithRSAEncryption"},
      {"1.2.840.113549.1.1.4", "md5WithRSAEncryption"},
      {"1.2.840.113549.1.1.5", "sha1WithRSAEncryption"},
      {"1.2.840.113549.1.1.10", "rsassa-pss"},
      {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption"},
      {"1.2.840.113549.1.1.12", "sha384WithRSAEncryption"},
      {"1.2.840.113549.1.1.13", "sha512WithRSAEncryption"},
      {"1.2.840.113549.1.1.14", "sha224WithRSAEncryption"},
      {"1.2.840.10045.4.3.1", "ecdsa-with-SHA224"},
      {"1.2.840.10045.4.3.2", "ecdsa-with-SHA256"},
      {"1.2.840.10045.4.3.3", "ecdsa-with-SHA384"},
      {"1.2.840.10045.4.3.4", "ecdsa-with-SHA512"},
      {"1.3.14.3.2.25", "md5WithRSASignature"},
      {"1.3.14.3.2.29", "sha1WithRSAEncryption"},
  };
  for (const auto& [o, name] : kNames)
    if (oid == o) return name;
  return oid;
}

std::optional<Json> cert_report(std::span<const std::uint8_t> der, std::chrono::system_clock::time_point now,
                                std::string* error) {
  const unsigned char* p = der.data();
  ERR_clear_error();
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (error) *error = e ? ERR_reason_error_string(e) ? ERR_reason_error_string(e) : "malformed certificate"
                          : "malformed certificate";
    return std::nullopt;
  }
  X509* x = cert.get();
  auto not_before = unix_time(X509_get0_notBefore(x));
  auto not_after = unix_time(X509_get0_notAfter(x));
  if (!not_before || !not_after) {
    if (error) *error = "invalid validity time";
    return std::nullopt;
  }

  auto now_s = std::chrono::duration<double>(now.time_since_epoch()).count();
  std::int64_t now_whole = std::max<std::int64_t>(0, static_cast<std::int64_t>(now_s));
  std::int64_t days = (*not_after - now_whole) / 86400;

  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, x);
  const ASN1_OBJECT* alg_obj = nullptr;
  X509_ALGOR_get0(&alg_obj, nullptr, nullptr, alg);

  long v = X509_get_version(x);
  std::string version;
  if (v >= 0 && v <= 2) {
    version = "V" + std::to_string(v + 1);
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "X509Version(%ld / 0x%lx)", v, static_cast<unsigned long>(v));
    version = buf;
  }

  const X509_NAME* subject = X509_get_subject_name(x);
  const X509_NAME* issuer = X509_get_issuer_name(x);
  const unsigned char *sd = nullptr, *id = nullptr;
  std::size_t sl = 0, il = 0;
  X509_NAME_get0_der(subject, &sd, &sl);
  X509_NAME_get0_der(issuer, &id, &il);
  bool self_signed = sd && id && sl == il && std::equal(sd, sd + sl, id);

  return Json{
      {"subject", display_name(subject)},
      {"issuer", display_name(issuer)},
      {"notBefore", display_time(*not_before)},
      {"notAfter", display_time(*not_after)},
      {"daysRemaining", days},
      {"sans", subject_alt_names(x)},
      {"serial", serial_text(der)},
      {"sigAlg", signature_algorithm_name(dotted(alg_obj))},
      {"version", version},
      {"expired", now_s < static_cast<double>(*not_before) || now_s > static_cast<double>(*not_after)},
      {"selfSigned", self_signed},
  };
}

}  // namespace vl::tls
