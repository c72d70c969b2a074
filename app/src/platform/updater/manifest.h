#pragma once

// The update manifest the endpoint answers with, and the RFC 3339 dates it carries.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/semver/semver.h"

namespace velmora::platform::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as written; known to be a valid RFC 3339 date-time
  // With "platforms", the top-level url and signature are not used (and not required).
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct ManifestError {
  std::string message;
};

// Reads a response body as the manifest. The body is bounded by the caller.
std::variant<Manifest, ManifestError> parse_manifest(std::string_view body);

// Checks an RFC 3339 date-time ("2026-01-31T12:00:00Z", "…+02:00", fractions allowed).
// nullopt when valid, otherwise what is wrong with it.
std::optional<std::string> rfc3339_error(std::string_view text);

// The version text of a manifest or a signed comment: every leading lower-case 'v' dropped.
std::string_view strip_v(std::string_view text);

}  // namespace velmora::platform::updater
