#pragma once

// The page a web view shows in place of one that could not be loaded (a server that is down,
// a name that does not resolve, a broken connection): a short German text that names the
// address, and a button that tries the address again. No GTK here, so the page is testable.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::shell {

inline constexpr std::string_view LOAD_FAILED_TITLE = "Seite nicht erreichbar";
// Written around the address: „<address>“ konnte nicht geladen werden.
inline constexpr std::string_view LOAD_FAILED_BEFORE_ADDRESS = "„";
inline constexpr std::string_view LOAD_FAILED_AFTER_ADDRESS = "“ konnte nicht geladen werden.";
inline constexpr std::string_view LOAD_FAILED_RETRY = "Erneut versuchen";

// Longer addresses are shown cut, with "…": the address comes from the page, which may make
// it as long as it likes.
inline constexpr std::size_t LOAD_FAILED_ADDRESS_LIMIT = 300;

// The whole HTML document for `address` (UTF-8), escaped for HTML. The page is meant to be
// shown under the failed address itself, so that its button (a reload), like the engine's own
// reload, loads that address again; it needs no bridge.
std::string load_failed_page(std::string_view address);

}  // namespace velmora::shell
