// Host parsing for the URL parser: domains (IDNA), IPv4, IPv6 and opaque hosts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform::url::detail {

// The host parser. Returns the serialized host, or nullopt for failure. `is_opaque` is true for
// URLs with a non-special scheme.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// The domain to ASCII algorithm with beStrict = false. Returns nullopt for failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace velmora::platform::url::detail
