// application/x-www-form-urlencoded (URL Standard 5).
#include <string>

#include "platform/url/encoding.h"
#include "platform/url/url.h"

namespace velmora::platform::url {
namespace {

// Pluses become spaces before percent-decoding, so a plus sent as "%2B" still comes back as '+'.
// Bytes that decode to ill-formed UTF-8 end up as U+FFFD.
std::string decode_form_component(std::string_view in) {
  std::string spaced(in);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return detail::to_scalar_values(detail::percent_decode(spaced));
}

// Ill-formed input is first turned into scalar values, so the byte-wise encoder sees valid UTF-8.
// Spaces come out as '+'.
void append_form_component(std::string& out, std::string_view in) {
  if (detail::is_valid_utf8(in)) {
    detail::append_percent_encoded(out, in, detail::kFormUrlencoded, true);
  } else {
    detail::append_percent_encoded(out, detail::to_scalar_values(in), detail::kFormUrlencoded,
                                   true);
  }
}

}  // namespace

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs out;
  size_t start = 0;
  // Using "<=" handles the text after the last '&'. Empty sequences are skipped, so "a=1&&b" gives
  // ("a","1") and ("b","").
  while (start <= input.size()) {
    size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    std::string_view sequence = input.substr(start, amp - start);
    if (!sequence.empty()) {
      size_t eq = sequence.find('=');
      std::string_view name = sequence.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      out.emplace_back(decode_form_component(name), decode_form_component(value));
    }
    start = amp + 1;
  }
  return out;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Pairs are joined by '&', and '=' is written even for an empty value.
    if (!out.empty()) out.push_back('&');
    append_form_component(out, name);
    out.push_back('=');
    append_form_component(out, value);
  }
  return out;
}

void append_query_pairs(Url& url, const FormPairs& pairs) {
  // An empty list leaves the URL untouched. Otherwise the pairs follow any existing query after
  // '&': "x=1" plus ("y","2") gives "x=1&y=2".
  if (pairs.empty()) return;
  std::string query(url.query().value_or(std::string_view()));
  if (!query.empty()) query.push_back('&');
  query += form_urlencoded_serialize(pairs);
  url.set_query(query);
}

}  // namespace velmora::platform::url
