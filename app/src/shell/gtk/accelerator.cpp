/*
 * Translates an accelerator by splitting it at '+', mapping every token but the last through the
 * modifier table and the last through the key tables, and joining them in GTK's angle-bracket
 * notation. Lookups are case-insensitive, and any unrecognized token makes the whole result empty.
 */
#include "shell/gtk/accelerator.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace velmora::shell::gtk {

namespace {

// Lower-cases each byte through std::tolower on unsigned char, so bytes above 127 are never passed
// as negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::optional<std::string> modifier(std::string_view token) {
  // The Command and Control spellings all map to <Control>, Option maps to <Alt>, and Meta maps to
  // <Super>.
  static const std::map<std::string, std::string> names = {
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"}, {"ctrl", "<Control>"},
      {"control", "<Control>"},   {"cmd", "<Control>"},              {"command", "<Control>"},
      {"shift", "<Shift>"},       {"alt", "<Alt>"},                  {"option", "<Alt>"},
      {"super", "<Super>"},       {"meta", "<Super>"},
  };
  auto it = names.find(lower(token));
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> key(std::string_view token) {
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    // A letter or digit is its own key name, lower-cased: "R" gives "r".
    if (std::isalnum(c)) return std::string(1, char(std::tolower(c)));
    static const std::map<char, std::string> punctuation = {
        {'[', "bracketleft"}, {']', "bracketright"}, {'-', "minus"},     {'=', "equal"},
        {'+', "plus"},        {',', "comma"},        {'.', "period"},    {'/', "slash"},
        {'\\', "backslash"},  {';', "semicolon"},    {'\'', "apostrophe"}, {'`', "grave"},
    };
    auto it = punctuation.find(char(c));
    if (it == punctuation.end()) return std::nullopt;
    return it->second;
  }
  static const std::map<std::string, std::string> named = {
      {"plus", "plus"},       {"space", "space"},   {"tab", "Tab"},       {"enter", "Return"},
      {"return", "Return"},   {"escape", "Escape"}, {"esc", "Escape"},    {"backspace", "BackSpace"},
      {"delete", "Delete"},   {"insert", "Insert"}, {"home", "Home"},     {"end", "End"},
      {"pageup", "Page_Up"},  {"pagedown", "Page_Down"}, {"up", "Up"},    {"down", "Down"},
      {"left", "Left"},       {"right", "Right"},
  };
  std::string name = lower(token);
  if (auto it = named.find(name); it != named.end()) return it->second;
  // Function keys are "f" plus one or two digits. "F0" and "F25" pass this shape but fail the
  // range check, and "F100" fails the length check.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // The <= bound makes a trailing '+' yield a final empty token: "Ctrl+" gives ["Ctrl", ""], which
  // is refused below for having no key.
  while (start <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', start);
    // "CmdOrCtrl++" names the plus key: an empty token followed by the end.
    if (plus == std::string_view::npos) plus = accelerator.size();
    tokens.push_back(accelerator.substr(start, plus - start));
    start = plus + 1;
  }
  // Two empty tokens at the end mean the key itself is '+'. "CmdOrCtrl++" becomes ["CmdOrCtrl",
  // "+"], and a lone "+" becomes ["+"], giving "plus".
  if (tokens.size() >= 2 && tokens.back().empty() && tokens[tokens.size() - 2].empty()) {
    tokens.pop_back();
    tokens.back() = "+";
  }
  if (tokens.empty() || tokens.back().empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto mod = modifier(tokens[i]);
    if (!mod) return std::nullopt;
    // A modifier named twice is written once: "Ctrl+Cmd+S" gives "<Control>s".
    if (out.find(*mod) == std::string::npos) out += *mod;
  }
  auto k = key(tokens.back());
  if (!k) return std::nullopt;
  return out + *k;
}

}  // namespace velmora::shell::gtk
