/*
 * Builds the fixed German error document around a single outside value, the address. The address
 * is first shortened to LOAD_FAILED_ADDRESS_LIMIT bytes, then HTML-escaped, then placed between
 * the text constants from the header.
 */
#include "shell/error_page.h"

namespace velmora::shell {

namespace {

// Replaces the five characters that are special in HTML text and quoted attribute values. All
// other bytes, including UTF-8 sequences, pass through unchanged.
std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// At most `limit` bytes of `text`, cut before a UTF-8 continuation byte, followed by "…".
std::string shortened(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The cut steps back while the byte at it is a continuation byte, so it lands at the start of a
  // character: a two-byte "ä" straddling the limit is dropped whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

}  // namespace

std::string load_failed_page(std::string_view address) {
  // Shortening comes before escaping, so the limit counts raw bytes and no entity such as &amp;
  // can be split at the cut.
  const std::string shown = html_escaped(shortened(address, LOAD_FAILED_ADDRESS_LIMIT));
  return std::string(
             "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width\"><title>") +
         std::string(LOAD_FAILED_TITLE) +
         "</title><style>"
         "html{color-scheme:light dark}"
         "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
         "font:15px/1.5 system-ui,sans-serif}"
         "main{max-width:36em;padding:2em}"
         "h1{font-size:1.4em;font-weight:600;margin:0 0 .5em}"
         "p{margin:0 0 1.5em;overflow-wrap:anywhere}"
         "button{font:inherit;padding:.4em 1.2em}"
         "</style></head><body><main><h1>" +
         std::string(LOAD_FAILED_TITLE) + "</h1><p>" + std::string(LOAD_FAILED_BEFORE_ADDRESS) + shown +
         std::string(LOAD_FAILED_AFTER_ADDRESS) +
         "</p><button id=\"erneut\" type=\"button\" onclick=\"location.reload()\">" +
         std::string(LOAD_FAILED_RETRY) + "</button></main></body></html>";
}

}  // namespace velmora::shell
