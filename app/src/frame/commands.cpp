/*
 * Runs the rail page's commands against the shared AppState. Each mutating command changes the
 * store or the expanded flag inside an inner block, so its lock is already released when
 * refresh_view rebuilds the View. All but rename then move focus with focus_shown.
 * dispatch_command reads the call's arguments and calls the matching function. It answers with the
 * serialized View, or rejects with the message when an OrMessage holds a string.
 */
#include "frame/commands.h"

#include <algorithm>

#include "frame/app_state.h"
#include "frame/text.h"

namespace velmora::frame {

OrMessage<View> add_instance(const shell::AppHandle& app, const std::string& name, const std::string& address) {
  auto& state = app.state<AppState>();
  {
    auto store = state.store.lock();
    // A string result is the refusal text; returning here leaves the expanded flag and the view
    // untouched, so the form stays as it was.
    auto added = add_to_store(*store, name, address);
    if (auto* message = std::get_if<std::string>(&added)) return *message;
  }
  *state.expanded.lock() = false;
  View view = refresh_view(app);
  focus_shown(app);  // the new instance's page, as a new browser tab
  return view;
}

View switch_instance(const shell::AppHandle& app, const std::string& id) {
  auto& state = app.state<AppState>();
  {
    // The expanded flag is locked while the store lock is still held, in the order AppState
    // requires: store first.
    auto store = state.store.lock();
    for (const auto& i : store->instances) {
      if (i.id == id) {
        store->active = id;
        break;
      }
    }
    *state.expanded.lock() = false;  // also when the id names no instance
  }
  View view = refresh_view(app);
  focus_shown(app);  // typing goes on in the page just chosen
  return view;
}

View remove_instance(const shell::AppHandle& app, const std::string& id) {
  if (auto webview = app.get_webview(instance_label(id))) (void)webview->close();  // gone or not, the entry goes
  auto& state = app.state<AppState>();
  {
    auto store = state.store.lock();
    std::erase_if(store->instances, [&](const Instance& i) { return i.id == id; });
    // After the erase the active id may name nothing. With instances left it moves to the first:
    // removing active b from [a, b, c] makes a active. With none left it becomes empty.
    if (store->instances.empty()) {
      store->active.clear();
    } else if (std::none_of(store->instances.begin(), store->instances.end(),
                            [&](const Instance& i) { return i.id == store->active; })) {
      store->active = store->instances.front().id;
    }
  }
  View view = refresh_view(app);
  focus_shown(app);
  return view;
}

OrMessage<View> rename_instance(const shell::AppHandle& app, const std::string& id, const std::string& name) {
  std::string_view trimmed = trim_white_space(name);
  // Only the trimmed name is checked and stored. An all-white-space name is refused, and a longer
  // one is cut by take_code_points to NAME_MAX_CHARS. An unknown id changes nothing, but the view
  // is still returned.
  if (trimmed.empty()) return std::string("Bitte einen Namen eingeben.");
  auto& state = app.state<AppState>();
  {
    auto store = state.store.lock();
    for (auto& i : store->instances) {
      if (i.id == id) {
        i.name = std::string(take_code_points(trimmed, NAME_MAX_CHARS));
        break;
      }
    }
  }
  // Unlike the other commands, renaming leaves focus where it is.
  return refresh_view(app);
}

View set_expanded(const shell::AppHandle& app, bool expanded) {
  *app.state<AppState>().expanded.lock() = expanded;
  View view = refresh_view(app);
  focus_shown(app);  // the form, or the instance page it covered
  return view;
}

namespace {

void answer(shell::Invoke& call, const View& view) { call.resolve(serialize_view(view)); }

// A string rejects the call with that text; otherwise the View is resolved.
void answer(shell::Invoke& call, const OrMessage<View>& result) {
  if (const auto* message = std::get_if<std::string>(&result)) return call.reject_message(*message);
  answer(call, std::get<View>(result));
}

}  // namespace

bool dispatch_command(shell::Invoke& call) {
  const std::string& name = call.command();
  const shell::AppHandle& app = call.app();
  // Arguments are read in the order of each command's list; the first that cannot be read
  // decides the answer (the shell's refusal text) and the body does not run.
  auto text = [&](const char* key) {
    auto value = call.string_arg(key);
    if (!value) call.reject_message(value.error().message);
    return value;
  };
  if (name == "get_view") {
    answer(call, get_view(app));
  } else if (name == "add_instance") {
    auto n = text("name");
    // If name failed, its result stands in for address, so address is never read and the call is
    // not rejected twice.
    auto a = n ? text("address") : n;
    if (a) answer(call, add_instance(app, *n, *a));
  } else if (name == "switch_instance") {
    if (auto id = text("id")) answer(call, switch_instance(app, *id));
  } else if (name == "remove_instance") {
    if (auto id = text("id")) answer(call, remove_instance(app, *id));
  } else if (name == "rename_instance") {
    auto id = text("id");
    auto n = id ? text("name") : id;
    if (n) answer(call, rename_instance(app, *id, *n));
  } else if (name == "set_expanded") {
    auto expanded = call.bool_arg("expanded");
    if (!expanded) call.reject_message(expanded.error().message);
    else answer(call, set_expanded(app, *expanded));
  } else {
    // Unknown command: the call stays unanswered and the false tells the caller so.
    return false;
  }
  return true;
}

}  // namespace velmora::frame
