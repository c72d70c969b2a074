/*
 * Turns an update endpoint's JSON body into a Manifest or a ManifestError, and checks RFC 3339
 * dates. parse_manifest parses the body with a callback that limits nesting depth, then reads
 * fields through member and text_field. Wrong types, missing fields and bad values throw Invalid,
 * and one catch at the end turns that into the returned error message. JSON syntax errors come
 * back with their nlohmann tag cut off by without_tag. A manifest either names per-platform
 * entries, each needing a url and a signature, or carries one top-level url and signature.
 */
#include "platform/updater/manifest.h"

#include <nlohmann/json.hpp>

#include "platform/url/url.h"

namespace velmora::platform::updater {
namespace {

using nlohmann::json;

// nlohmann's messages start with "[json.exception.parse_error.101] "; the tag says nothing to
// whoever reads the log line or the dialog.
std::string without_tag(std::string what) {
  // Only a leading bracketed tag is cut, so "[json.exception.parse_error.101] syntax error"
  // becomes "syntax error"; text without a leading '[' or without "] " is returned unchanged.
  if (!what.empty() && what[0] == '[') {
    if (auto end = what.find("] "); end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

// Thrown by the field readers and the depth callback and caught in parse_manifest, so a check at
// any depth can stop with its finished message.
struct Invalid {
  std::string message;
};

// The deepest nesting the parse callback lets through; anything deeper is refused while parsing.
constexpr int kMaxDepth = 16;

// A JSON null counts as absent, so "notes": null reads like a manifest without notes; the pointer
// refers into `object` and is valid only while it is.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// `where` is appended to messages so that an error inside a platform entry names that entry;
// absent or null gives nullopt, and any other non-string throws.
std::optional<std::string> text_field(const json& object, const char* key, const std::string& where = "") {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string())
    throw Invalid{"invalid type: " + std::string(value->type_name()) + " for `" + key + "`" + where +
                  ", expected a string"};
  return value->get<std::string>();
}

// An absolute URL, in its normalised form (what the HTTP client is handed).
std::string url_field(const json& object, const char* key, const std::string& where = "") {
  auto text = text_field(object, key, where);
  // Unlike text_field, a URL is required wherever it is read.
  if (!text) throw Invalid{"missing field `" + std::string(key) + "`" + where};
  auto parsed = url::Url::parse(*text);
  if (!parsed)
    throw Invalid{"invalid value for `" + std::string(key) + "`" + where + ": not an absolute URL: " + *text};
  return parsed->href();
}

// Bounds are checked first, so callers may probe past the end of `s`: digits("+02", 1, 2) is true
// and digits("+0", 1, 2) is false.
bool digits(std::string_view s, std::size_t from, std::size_t count) {
  if (from + count > s.size()) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Assumes digits() has already accepted the same range; "09" read from index 0 gives 9.
int number(std::string_view s, std::size_t from, std::size_t count) {
  int v = 0;
  for (std::size_t i = from; i < from + count; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

// Any number of lower-case 'v's is removed: "vv1.2.3" gives "1.2.3", while "V1.2.3" stays
// unchanged.
std::string_view strip_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::optional<std::string> rfc3339_error(std::string_view s) {
  // date-time = full-date "T" full-time; full-time = partial-time time-offset
  struct Field {
    const char* name;
    std::size_t at, len;
    int min, max;
    char after;  // the separator that must follow, 0 for none
  };
  // Fixed offsets of "YYYY-MM-DDTHH:MM:SS"; the 'T' at index 10 is checked on its own after the
  // day, and seconds allow 60 for a leap second.
  static constexpr Field date_fields[] = {{"year", 0, 4, 0, 9999, '-'},  {"month", 5, 2, 1, 12, '-'},
                                          {"day", 8, 2, 1, 31, 0},       {"hour", 11, 2, 0, 23, ':'},
                                          {"minute", 14, 2, 0, 59, ':'}, {"second", 17, 2, 0, 60, 0}};
  int values[6] = {};
  for (int i = 0; i < 6; ++i) {
    const Field& f = date_fields[i];
    if (s.size() < f.at + f.len) return "premature end of input";
    if (!digits(s, f.at, f.len)) return std::string("the '") + f.name + "' component could not be parsed";
    values[i] = number(s, f.at, f.len);
    if (values[i] < f.min || values[i] > f.max) return std::string("the '") + f.name + "' component is out of range";
    // A field's separator sits right after its digits, for example the '-' at index 4 after the
    // year.
    if (f.after) {
      if (s.size() <= f.at + f.len) return "premature end of input";
      if (s[f.at + f.len] != f.after) return "a character literal was not valid";
    }
    // After the day, index 10 must hold the date-time separator 'T' or 't'.
    if (i == 2) {
      if (s.size() <= 10) return "premature end of input";
      if (s[10] != 'T' && s[10] != 't') return "a character literal was not valid";
    }
  }
  int year = values[0], month = values[1], day = values[2];
  // Gregorian rule: 2024 and 2000 are leap years and 1900 is not, so "1900-02-29" is refused here
  // even though every field passed its own range.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month has already been checked to lie in 1..12, so the index is in range.
  int max_day = days_in_month[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > max_day) return "the 'day' component is out of range";

  // After the seconds, which end at index 19, an optional fraction may follow with any number of
  // digits, but at least one after the dot.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t begin = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == begin) return "the 'subsecond' component could not be parsed";
  }
  // A time offset is required, so a date-time without 'Z' or "+hh:mm" ends here.
  if (at >= s.size()) return "premature end of input";
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    // For "+02:00" starting at `at`, the hour digits are at at+1, the colon at at+3 and the minute
    // digits at at+4, so the offset takes six characters.
    if (!digits(s, at + 1, 2)) return "the 'offset hour' component could not be parsed";
    if (number(s, at + 1, 2) > 23) return "the 'offset hour' component is out of range";
    if (at + 3 >= s.size()) return "premature end of input";
    if (s[at + 3] != ':') return "a character literal was not valid";
    if (!digits(s, at + 4, 2)) return "the 'offset minute' component could not be parsed";
    if (number(s, at + 4, 2) > 59) return "the 'offset minute' component is out of range";
    at += 6;
  } else {
    return "the 'offset hour' component could not be parsed";
  }
  // For example, "2026-01-31T12:00:00Z " fails here on its trailing space.
  if (at != s.size()) return "unexpected trailing characters";
  return std::nullopt;
}

std::variant<Manifest, ManifestError> parse_manifest(std::string_view body) {
  json doc;
  try {
    // Nothing in a manifest is deeper than three levels; refusing deep nesting keeps a hostile
    // body from costing stack or memory out of proportion.
    doc = json::parse(body, [](int depth, json::parse_event_t, json&) {
      // The callback runs during parsing, so an Invalid thrown here stops the parse and is caught
      // apart from nlohmann's own exceptions.
      if (depth > kMaxDepth) throw Invalid{"the update manifest is nested too deeply"};
      return true;
    });
  } catch (const json::exception& e) {
    return ManifestError{without_tag(e.what())};
  } catch (const Invalid& e) {
    return ManifestError{e.message};
  }
  try {
    // A valid JSON array or string is still refused here.
    if (!doc.is_object())
      throw Invalid{"invalid type: " + std::string(doc.type_name()) + ", expected the update manifest object"};
    Manifest m;
    auto version = text_field(doc, "version");
    if (!version) throw Invalid{"missing field `version`"};
    // After leading 'v's are dropped the version must parse as semver, so "v1.4.0" is accepted;
    // the message quotes the text as it was written.
    auto parsed = semver::parse(strip_v(*version));
    if (!parsed) throw Invalid{"invalid value for `version`: \"" + *version + "\" is not a semantic version"};
    m.version = *parsed;
    m.notes = text_field(doc, "notes");
    m.pub_date = text_field(doc, "pub_date");
    // Once it passes the check, the date is kept exactly as written.
    if (m.pub_date) {
      if (auto problem = rfc3339_error(*m.pub_date)) throw Invalid{"invalid value for `pub_date`: " + *problem};
    }
    // When "platforms" is present, the top-level url and signature are never read, so they may be
    // missing or malformed.
    if (const json* platforms = member(doc, "platforms")) {
      if (!platforms->is_object())
        throw Invalid{"invalid type: " + std::string(platforms->type_name()) + " for `platforms`, expected an object"};
      std::map<std::string, PlatformEntry> entries;
      for (const auto& [key, entry] : platforms->items()) {
        // An entry "linux-x86_64" without a signature yields "missing field `signature` in
        // `platforms` entry \"linux-x86_64\"".
        std::string where = " in `platforms` entry \"" + key + "\"";
        if (!entry.is_object())
          throw Invalid{"invalid type: " + std::string(entry.type_name()) + where + ", expected an object"};
        PlatformEntry e;
        e.url = url_field(entry, "url", where);
        auto signature = text_field(entry, "signature", where);
        if (!signature) throw Invalid{"missing field `signature`" + where};
        e.signature = *signature;
        entries.emplace(key, std::move(e));
      }
      m.platforms = std::move(entries);
    } else {
      // Checked before url_field so that a missing top-level url gets this message instead of
      // url_field's generic one.
      if (!member(doc, "url")) throw Invalid{"the `url` field was not set on the updater response"};
      m.url = url_field(doc, "url");
      m.signature = text_field(doc, "signature");
      if (!m.signature) throw Invalid{"the `signature` field was not set on the updater response"};
    }
    return m;
  } catch (const Invalid& e) {
    return ManifestError{e.message};
  }
}

}  // namespace velmora::platform::updater
