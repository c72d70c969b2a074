#pragma once

// The page bridge's native half, shared by every backend: message parsing, the access check
// against the compiled grant, routing to the application's command handler or to the shell's
// own core commands, and the event subscriptions of each web view.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace velmora::shell {

// A text as a JSON string, the form in which error messages reach the page.
inline std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

// Whether the page at this URL is one of the application's own (the embedded assets).
bool is_local_page(const std::string& page_url);

// The access check for a command that needs a grant. Empty when admitted; else the refusal.
std::optional<std::string> check_grant(const CommandGrant& grant, const std::string& command, const Caller& caller,
                                       bool local);

// Bounds on a page's message, checked on its JSON text before it is parsed: a page may post
// anything, and parsing, copying or freeing a deeply nested value recurses.
inline constexpr std::size_t kMaxPageMessageBytes = std::size_t(1) << 20;
inline constexpr std::size_t kMaxPageMessageDepth = 64;
inline constexpr std::size_t kMaxCommandNameBytes = 1024;

// The message parsed, or the refusal the page receives (too large, too deep, not JSON).
Result<nlohmann::json> parse_page_message(std::string_view json_text);

class Runtime::Bridge {
 public:
  explicit Bridge(Runtime& rt) : rt_(rt) {}

  void handle(const Caller& caller, nlohmann::json message, Invoke::Reply reply);
  void forget(const std::string& webview_label);
  std::map<std::string, std::vector<std::uint64_t>> listeners_of(const std::string& webview_label) const;
  Result<void> emit_to(const std::string& label, const std::string& event, const std::string& payload_json);

 private:
  struct Listener {
    std::string event;
    std::uint64_t handler = 0;
    std::string target_label;  // empty: events for any target
  };

  void serve_core(const std::string& family, const std::string& command, const Caller& caller,
                  const nlohmann::json& args, const Invoke::Reply& reply);
  void serve_event(const std::string& command, const Caller& caller, const nlohmann::json& args,
                   const Invoke::Reply& reply);
  void serve_app(const std::string& command, const Invoke::Reply& reply);
  void serve_window(const std::string& command, const Caller& caller, const nlohmann::json& args,
                    const Invoke::Reply& reply);
  void serve_webview(const std::string& command, const Caller& caller, const nlohmann::json& args,
                     const Invoke::Reply& reply);
  void serve_path(const std::string& command, const nlohmann::json& args, const Invoke::Reply& reply);
  // Sends to every listener of the event in the web view whose own target matches.
  Result<void> deliver(const std::string& webview_label, const std::string& event, const std::string& payload_json);

  Runtime& rt_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Listener>> listeners_;  // by web-view label
};

}  // namespace velmora::shell
