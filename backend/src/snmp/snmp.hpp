// The SNMP get and walk commands: OID parsing and the rows of their answers.
#pragma once

#include "lib/json.hpp"
#include "snmp/snmp_client.hpp"

#include <optional>
#include <string>

namespace vl::snmp {

// The OID of a dotted text, or nullopt with *error ("Invalid OID '{}': {}").
std::optional<Oid> parse_oid(const std::string& text, std::string* error);
Json varbind_to_row(const Oid& oid, const Value& value);
std::string octet_string_text(const std::string& bytes);
std::string timeticks_text(std::uint64_t t);

}  // namespace vl::snmp
