// The shell's own core commands that have a meaning here: application, window and web-view
// queries and path helpers. Admitted commands without a meaning in this shell answer an error
// that names them.

#include <filesystem>

#include "shell/bridge.h"

namespace velmora::shell {
namespace {

// The version the app family's shell_version command answers; it is fixed here and not taken from
// the package information.
constexpr const char* kShellVersion = "1.0.0";

// Sends a failed reply whose payload is the JSON-encoded message. For family "path" and command
// "foo" it reads "Command plugin:path|foo is not available in this shell". Each serve_* method
// below ends with it for a command it does not handle.
void not_available(const std::string& family, const std::string& command, const Invoke::Reply& reply) {
  reply(false, json_string("Command plugin:" + family + "|" + command + " is not available in this shell"));
}

// Gives nothing when args is not an object, lacks the key, or holds a non-string there, so callers
// can fall back to a default with value_or.
std::optional<std::string> string_field(const nlohmann::json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}

// Builds a JSON-encoded error for an absent required key. For command "join" and key "paths" it
// reads "invalid args `paths` for command `join`: command join missing required key paths".
std::string missing_key(const std::string& command, const std::string& key) {
  return json_string("invalid args `" + key + "` for command `" + command + "`: command " + command +
                     " missing required key " + key);
}

}  // namespace

// Answers from the frame context held by the runtime. Success payloads are already JSON text:
// strings go through json_string, and the boolean is the literal true.
void Runtime::Bridge::serve_app(const std::string& command, const Invoke::Reply& reply) {
  const FrameContext& c = rt_.context_;
  if (command == "name") return reply(true, json_string(c.package_info.name));
  if (command == "version") return reply(true, json_string(c.package_info.version.to_string()));
  if (command == "identifier") return reply(true, json_string(c.config.bundle_identifier));
  if (command == "shell_version") return reply(true, json_string(kShellVersion));
  if (command == "bundle_type") return reply(true, json_string("app"));
  if (command == "supports_multiple_windows") return reply(true, "true");
  not_available("app", command, reply);
}

void Runtime::Bridge::serve_window(const std::string& command, const Caller& caller, const nlohmann::json& args,
                                   const Invoke::Reply& reply) {
  // This command is handled before the label is read because it takes no window argument; the
  // label list is dumped as a JSON array.
  if (command == "get_all_windows") return reply(true, nlohmann::json(rt_.window_labels_impl()).dump());
  // Without a string "label" argument, the query concerns the caller's own window.
  const std::string label = string_field(args, "label").value_or(caller.window_label);
  // Shared by the queries below. A failed result replies its error message as a JSON string; a
  // success passes the value through to_json and replies its dump.
  auto answer = [&](auto result, auto to_json) {
    if (!result) return reply(false, json_string(result.error().message));
    reply(true, to_json(result.value()).dump());
  };
  if (command == "inner_size")
    return answer(rt_.window_inner_size_impl(label),
                  [](PhysicalSize s) { return nlohmann::json{{"width", s.width}, {"height", s.height}}; });
  if (command == "scale_factor")
    return answer(rt_.window_scale_factor_impl(label), [](double f) { return nlohmann::json(f); });
  if (command == "title")
    return answer(rt_.window_title_impl(label), [](const std::string& t) { return nlohmann::json(t); });
  if (command == "is_focused")
    return answer(rt_.window_is_focused_impl(label), [](bool b) { return nlohmann::json(b); });
  if (command == "is_visible")
    return answer(rt_.window_is_visible_impl(label), [](bool b) { return nlohmann::json(b); });
  not_available("window", command, reply);
}

void Runtime::Bridge::serve_webview(const std::string& command, const Caller& caller, const nlohmann::json& args,
                                    const Invoke::Reply& reply) {
  // Each entry pairs a web view's label with its window's label. A web view whose window label
  // cannot be found gets an empty string instead of being left out.
  if (command == "get_all_webviews") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& label : rt_.webview_labels_impl())
      list.push_back({{"label", label}, {"windowLabel", rt_.webview_window_label_impl(label).value_or("")}});
    return reply(true, list.dump());
  }
  // As with windows, the label defaults to the caller's own web view.
  const std::string label = string_field(args, "label").value_or(caller.webview_label);
  if (command == "webview_position") {
    auto p = rt_.webview_position_impl(label);
    if (!p) return reply(false, json_string(p.error().message));
    return reply(true, nlohmann::json{{"x", p->x}, {"y", p->y}}.dump());
  }
  if (command == "webview_size") {
    auto s = rt_.webview_size_impl(label);
    if (!s) return reply(false, json_string(s.error().message));
    return reply(true, nlohmann::json{{"width", s->width}, {"height", s->height}}.dump());
  }
  not_available("webview", command, reply);
}

void Runtime::Bridge::serve_path(const std::string& command, const nlohmann::json& args, const Invoke::Reply& reply) {
  namespace fs = std::filesystem;
  auto path_arg = [&](const char* key) { return string_field(args, key); };
  auto text = [&](const std::string& s) { reply(true, json_string(s)); };

  // Both commands fold the "paths" array with /=, so an absolute element discards everything
  // before it. resolve starts from the process's current directory: ["a", "../b"] from /home/u
  // gives /home/u/a/../b, normalized to /home/u/b.
  if (command == "join" || command == "resolve") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
      return reply(false, missing_key(command, "paths"));
    fs::path joined = command == "resolve" ? fs::current_path() : fs::path();
    for (const auto& p : args["paths"]) {
      // A single non-string element refuses the whole call, so no partial path is replied.
      if (!p.is_string()) return reply(false, json_string("invalid args `paths` for command `" + command + "`"));
      joined /= p.get<std::string>();
    }
    return text(joined.lexically_normal().string());
  }
  if (command == "resolve_directory") {
    auto dir = path_arg("directory");
    if (!dir) return reply(false, missing_key(command, "directory"));
    AppHandle app(rt_.shared_from_this());
    std::optional<fs::path> base;
    // Only these three directory names are recognized; any other name is refused, naming it,
    // before anything is resolved.
    if (*dir == "AppConfig") base = app.app_config_dir();
    else if (*dir == "Download") base = app.download_dir();
    else if (*dir == "Home") base = app.home_dir();
    else return reply(false, json_string("unknown directory " + *dir));
    // A known name can still resolve to nothing, and that case gets its own refusal.
    if (!base) return reply(false, json_string("the directory " + *dir + " cannot be resolved"));
    // An empty or absent "path" leaves the base directory unchanged.
    if (auto sub = path_arg("path"); sub && !sub->empty()) *base /= *sub;
    return text(base->string());
  }
  // Every remaining command needs "path", so a missing one is refused before the command is
  // matched, even for a command not handled here.
  auto p = path_arg("path");
  if (!p) return reply(false, missing_key(command, "path"));
  fs::path path(*p);
  if (command == "normalize") return text(path.lexically_normal().string());
  if (command == "is_absolute") return reply(true, path.is_absolute() ? "true" : "false");
  if (command == "dirname") return text(path.parent_path().string());
  // The suffix is removed only when the name is strictly longer than it: "a.txt" with ext ".txt"
  // gives "a", but ".txt" with ext ".txt" stays ".txt".
  if (command == "basename") {
    std::string base = path.filename().string();
    if (auto ext = path_arg("ext"); ext && base.size() > ext->size() && base.ends_with(*ext))
      base.resize(base.size() - ext->size());
    return text(base);
  }
  if (command == "extname") {
    std::string ext = path.extension().string();
    // extension() includes the dot, which is dropped: "a.tar.gz" gives "gz", and a name without an
    // extension gives an empty string.
    return text(ext.empty() ? ext : ext.substr(1));
  }
  not_available("path", command, reply);
}

}  // namespace velmora::shell
