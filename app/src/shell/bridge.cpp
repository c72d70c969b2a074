/*
 * Carries calls from web pages to native code. A posted message is checked for the bridge script's
 * shape and turned into a JSON or byte body. Local pages calling non-"plugin:" commands go to the
 * application's command handler; every other call is checked against the command grant and
 * dispatched by its "plugin:" family. Invoke wraps one call and its reply callback so that only
 * the first answer is sent. The event family keeps listeners per web view label under mutex_ and
 * delivers events by evaluating a callback script in the target web view.
 */
#include "shell/bridge.h"

#include <charconv>

#include "platform/url/url.h"

extern const std::string_view velmora_bridge_js;

namespace velmora::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// The embedded assets are served as velmora://localhost/<path>.
constexpr std::string_view kAssetScheme = "velmora";
constexpr std::string_view kAssetHost = "localhost";

// How a JSON value is named in the refusal of an argument of the wrong type.
std::string describe_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: {
      char buf[400];
      // Fixed notation with shortest digits: 2.5 gives "2.5", while 3.0 gives "3" and then has
      // ".0" appended to read "3.0".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>(), std::chars_format::fixed);
      std::string text = ec == std::errc{} ? std::string(buf, end) : v.dump();
      if (text.find('.') == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::optional<std::uint64_t> callback_id(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer()) return std::nullopt;
  // Values stored unsigned are read directly; signed ones below zero are refused, and floats fail
  // is_number_integer, so 1.5 gives nullopt.
  if (args[key].is_number_unsigned()) return args[key].get<std::uint64_t>();
  std::int64_t v = args[key].get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // Bytes are checked one by one as ASCII, so any non-ASCII UTF-8 byte fails: "app:ready" passes,
  // "a b" does not.
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// ---- Invoke ----------------------------------------------------------------------------------

Invoke::Invoke(AppHandle app, std::string command, Body body, Caller caller, Reply reply)
    : app_(std::move(app)),
      command_(std::move(command)),
      body_(std::move(body)),
      caller_(std::move(caller)),
      reply_(std::move(reply)) {}

namespace {
template <class T>
Result<T> read_arg(const Invoke& call, const std::string& key, nlohmann::json::value_t type, const char* expected) {
  // Checks run in order: a bytes payload, then a missing key or non-object body, then an exact
  // JSON type match; only the first failure is reported.
  const std::string prefix = "invalid args `" + key + "` for command `" + call.command() + "`: ";
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.body()))
    return make_error(prefix + "command " + call.command() + " expected a value for key " + key +
                      " but the IPC call used a bytes payload");
  const auto& args = std::get<nlohmann::json>(call.body());
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return make_error(prefix + "command " + call.command() + " missing required key " + key);
  if (it->type() != type)
    return make_error(prefix + "invalid type: " + describe_value(*it) + ", expected " + expected);
  return it->template get<T>();
}
}  // namespace

Result<std::string> Invoke::string_arg(const std::string& key) const {
  return read_arg<std::string>(*this, key, nlohmann::json::value_t::string, "a string");
}

Result<bool> Invoke::bool_arg(const std::string& key) const {
  return read_arg<bool>(*this, key, nlohmann::json::value_t::boolean, "a boolean");
}

void Invoke::resolve(std::string json_text) {
  // Only the first resolve or reject reaches reply_; later answers are dropped.
  if (answered_) return;
  answered_ = true;
  reply_(true, std::move(json_text));
}

void Invoke::reject(std::string json_text) {
  if (answered_) return;
  answered_ = true;
  reply_(false, std::move(json_text));
}

void Invoke::reject_message(const std::string& message) { reject(json_string(message)); }

// ---- Access ----------------------------------------------------------------------------------

bool is_local_page(const std::string& page_url) {
  auto url = platform::url::Url::parse(page_url);
  if (!url) return false;
  auto host = url->host_text();
  return url->scheme() == kAssetScheme && host && *host == kAssetHost;
}

std::optional<std::string> check_grant(const CommandGrant& grant, const std::string& command, const Caller& caller,
                                       bool local) {
  // Local entries match only local pages; remote entries match only non-local pages whose URL fits
  // the glob.
  auto origin_matches = [&](const GrantEntry& e) {
    if (e.origin == OriginKind::Local) return local;
    return !local && glob_match(e.remote_url_pattern, caller.page_url);
  };
  const std::string refusal = "Command " + command + " not allowed by ACL";
  // A matching deny entry refuses the call even when an allow entry also matches.
  if (auto it = grant.denied.find(command); it != grant.denied.end())
    for (const auto& e : it->second)
      if (origin_matches(e)) return refusal;
  if (auto it = grant.allowed.find(command); it != grant.allowed.end()) {
    for (const auto& e : it->second) {
      if (!origin_matches(e)) continue;
      // An allow entry needs the origin to match and at least one web view or window label pattern
      // to match the caller.
      for (const auto& p : e.webview_labels)
        if (glob_match(p, caller.webview_label)) return std::nullopt;
      for (const auto& p : e.window_labels)
        if (glob_match(p, caller.window_label)) return std::nullopt;
    }
  }
  // A command with no grant entries also ends here, so commands are refused unless granted.
  return refusal;
}

Result<nlohmann::json> parse_page_message(std::string_view text) {
  // Both limits are checked on the raw text before the JSON parser sees it.
  if (text.size() > kMaxPageMessageBytes) return make_error("the message is larger than 1 MiB");
  // Nesting depth, counted on the text: brackets inside strings do not count.
  std::size_t depth = 0;
  bool in_string = false;
  // Only brackets outside strings are counted: {"a":"[["} reaches depth 1.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxPageMessageDepth) return make_error("the message is nested deeper than 64 levels");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  // With allow_exceptions false, bad text yields a discarded value instead of throwing.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return make_error("invalid bridge message");
  return parsed;
}

// ---- Bridge ----------------------------------------------------------------------------------

std::optional<std::string> Runtime::access_refusal(const Caller& caller, const std::string& command) const {
  const bool local = is_local_page(caller.page_url);
  // The application's own pages reach its commands; everything else needs a grant.
  if (local && command.rfind(kPluginPrefix, 0) != 0) return std::nullopt;
  return check_grant(context_.command_grant, command, caller, local);
}

void Runtime::Bridge::handle(const Caller& caller, nlohmann::json message, Invoke::Reply reply) {
  // Pages can post anything to the message handler; only the bridge script's shape is served.
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(false, json_string("invalid bridge message"));
    return;
  }
  const std::string command = message["cmd"].get<std::string>();
  Invoke::Body body = nlohmann::json::object();
  // A "bytes" key takes precedence over "payload"; with neither, the body stays an empty JSON
  // object.
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    std::vector<std::uint8_t> data;
    if (!bytes->is_array()) {
      reply(false, json_string("invalid bridge message"));
      return;
    }
    for (const auto& b : *bytes) {
      // Every element must be an integer from 0 to 255; one bad element refuses the whole message.
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
        reply(false, json_string("invalid bridge message"));
        return;
      }
      data.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    body = std::move(data);
  } else if (auto payload = message.find("payload"); payload != message.end()) {
    body = std::move(*payload);
  }

  const bool local = is_local_page(caller.page_url);
  // The "plugin:" commands always go through the grant check, even from local pages.
  const bool service = command.rfind(kPluginPrefix, 0) == 0;

  if (!service && local) {
    Invoke call(AppHandle(rt_.shared_from_this()), command, std::move(body), caller, reply);
    // A handler that returns false may still have answered, so only unanswered calls get "not
    // found". One that returns true without answering gets "gave no answer", so every local call
    // is answered once.
    bool handled = rt_.settings_.command_handler && rt_.settings_.command_handler(call);
    if (!handled && !call.answered()) call.reject_message("Command " + command + " not found");
    if (!call.answered()) call.reject_message("Command " + command + " gave no answer");
    return;
  }

  if (auto refusal = rt_.access_refusal(caller, command)) {
    reply(false, json_string(*refusal));
    return;
  }

  // "plugin:" family "|" command ["|" ...]
  std::string rest = command.substr(kPluginPrefix.size());
  // "plugin:event|listen" gives family "event" and cmd "listen"; segments after a second '|' are
  // dropped, and with no '|' cmd stays empty.
  std::size_t bar = rest.find('|');
  std::string family = rest.substr(0, bar);
  std::string cmd;
  if (bar != std::string::npos) cmd = rest.substr(bar + 1, rest.find('|', bar + 1) - bar - 1);
  // A bytes body has no keys, so the built-in families see an empty object.
  const nlohmann::json args = std::holds_alternative<nlohmann::json>(body) ? std::move(std::get<nlohmann::json>(body))
                                                                              : nlohmann::json::object();
  try {
    serve_core(family, cmd, caller, args, reply);
  } catch (const std::exception& e) {
    reply(false, json_string(std::string("Command ") + command + " failed: " + e.what()));
  }
}

void Runtime::Bridge::serve_core(const std::string& family, const std::string& command, const Caller& caller,
                                 const nlohmann::json& args, const Invoke::Reply& reply) {
  if (family == "event") return serve_event(command, caller, args, reply);
  if (family == "app") return serve_app(command, reply);
  if (family == "window") return serve_window(command, caller, args, reply);
  if (family == "webview") return serve_webview(command, caller, args, reply);
  if (family == "path") return serve_path(command, args, reply);
  // Any other family is refused, naming the full command.
  reply(false, json_string("Command plugin:" + family + "|" + command + " is not available in this shell"));
}

void Runtime::Bridge::serve_event(const std::string& command, const Caller& caller, const nlohmann::json& args,
                                  const Invoke::Reply& reply) {
  // A missing or non-string event becomes "", which valid_event_name refuses.
  auto event = args.is_object() && args.contains("event") && args["event"].is_string()
                   ? args["event"].get<std::string>()
                   : std::string();
  if (!valid_event_name(event)) {
    reply(false, json_string("invalid args `event` for command `" + command +
                             "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    return;
  }
  // A target may be a bare label string or an object with a string label.
  auto target_label = [](const nlohmann::json& target) -> std::optional<std::string> {
    if (target.is_string()) return target.get<std::string>();
    if (target.is_object() && target.contains("label") && target["label"].is_string())
      return target["label"].get<std::string>();
    return std::nullopt;
  };
  if (command == "listen") {
    auto handler = callback_id(args, "handler");
    if (!handler) {
      reply(false, json_string("invalid args `handler` for command `listen`: command listen missing required key handler"));
      return;
    }
    Listener l{event, *handler, {}};
    // A target that yields no label is stored as "", which deliver treats as no filter.
    if (args.contains("target")) l.target_label = target_label(args["target"]).value_or("");
    {
      std::lock_guard lock(mutex_);
      // Listeners are keyed by the calling web view's label; forget drops that label's whole list.
      listeners_[caller.webview_label].push_back(l);
    }
    // The reply is the handler id as a JSON number.
    reply(true, std::to_string(l.handler));
    return;
  }
  if (command == "unlisten") {
    // A missing eventId becomes 0; only listeners with both that id and this event are removed.
    std::uint64_t id = callback_id(args, "eventId").value_or(0);
    std::lock_guard lock(mutex_);
    // operator[] adds an empty list for a label that had none, and emit then includes that label
    // as a target.
    auto& list = listeners_[caller.webview_label];
    std::erase_if(list, [&](const Listener& l) { return l.event == event && l.handler == id; });
    reply(true, "null");
    return;
  }
  if (command == "emit" || command == "emit_to") {
    // The payload is re-serialized with dump so it can be spliced into the script as JSON text.
    const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    std::vector<std::string> labels;
    if (command == "emit_to") {
      auto label = args.contains("target") ? target_label(args["target"]) : std::nullopt;
      if (!label) {
        reply(false, json_string("invalid args `target` for command `emit_to`: command emit_to missing required key target"));
        return;
      }
      labels.push_back(*label);
    } else {
      std::lock_guard lock(mutex_);
      // emit goes to every label that has a list. Labels are copied under the lock and delivered
      // after it is released, because deliver takes mutex_ itself.
      for (const auto& [label, list] : listeners_) labels.push_back(label);
    }
    for (const auto& label : labels) (void)deliver(label, event, payload);  // a gone web view misses it
    reply(true, "null");
    return;
  }
  reply(false, json_string("Command plugin:event|" + command + " is not available in this shell"));
}

void Runtime::Bridge::forget(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  listeners_.erase(webview_label);
}

std::map<std::string, std::vector<std::uint64_t>> Runtime::Bridge::listeners_of(const std::string& label) const {
  std::map<std::string, std::vector<std::uint64_t>> out;
  std::lock_guard lock(mutex_);
  if (auto it = listeners_.find(label); it != listeners_.end())
    for (const auto& l : it->second) out[l.event].push_back(l.handler);
  return out;
}

Result<void> Runtime::Bridge::deliver(const std::string& label, const std::string& event,
                                      const std::string& payload_json) {
  std::vector<std::uint64_t> handlers;
  {
    // Handler ids are collected under the lock and scripts run after it is released, so evaluation
    // never holds mutex_.
    std::lock_guard lock(mutex_);
    if (auto it = listeners_.find(label); it != listeners_.end())
      for (const auto& l : it->second)
        if (l.event == event && (l.target_label.empty() || l.target_label == label)) handlers.push_back(l.handler);
  }
  Result<void> result;
  for (std::uint64_t h : handlers) {
    auto done = rt_.webview_eval_impl(label, event_script(h, event, payload_json));
    // Every handler is tried, and the result is the last failure, if any.
    if (!done) result = done;
  }
  return result;
}

Result<void> Runtime::Bridge::emit_to(const std::string& label, const std::string& event,
                                      const std::string& payload_json) {
  return deliver(label, event, payload_json);
}

// ---- Runtime's bridge entry points ---------------------------------------------------------

Runtime::Runtime(AppSettings settings, FrameContext context)
    : settings_(std::move(settings)), context_(std::move(context)), bridge_(std::make_unique<Bridge>(*this)) {}

Runtime::~Runtime() = default;

void Runtime::handle_page_message(const Caller& caller, nlohmann::json message, Invoke::Reply reply) {
  // Each bridge entry point forwards to the Bridge instance, which refers back to this Runtime.
  bridge_->handle(caller, std::move(message), std::move(reply));
}

void Runtime::forget_listeners(const std::string& webview_label) { bridge_->forget(webview_label); }

std::map<std::string, std::vector<std::uint64_t>> Runtime::listeners_of(const std::string& webview_label) const {
  return bridge_->listeners_of(webview_label);
}

std::string Runtime::event_script(std::uint64_t handler, const std::string& event, const std::string& payload_json) {
  const std::string id = std::to_string(handler);
  // For handler 7, event "ready" and payload {"a":1} this gives
  // ...runCallback(7,{"event":"ready","id":7,"payload":{"a":1}}). The event name is JSON-escaped
  // by dump, the payload text is inserted as given, and the && guard skips the call when the
  // bridge object is absent.
  return "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.runCallback(" + id + ",{\"event\":" +
         nlohmann::json(event).dump() + ",\"id\":" + id + ",\"payload\":" + payload_json + "});";
}

Result<void> Runtime::emit_to_impl(const std::string& label, const std::string& event,
                                   const std::string& payload_json) {
  return bridge_->emit_to(label, event, payload_json);
}

std::string_view Runtime::bridge_script() { return velmora_bridge_js; }

}  // namespace velmora::shell
