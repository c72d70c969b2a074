/*
 * Builds the menu bar and routes its item ids. "updates" starts an update check on a detached
 * thread. "zurueck" and "neu-laden" run history.back() or location.reload() in the active
 * instance's web view. "add-instance" expands the rail form through set_expanded, and "inst-nr-N"
 * switches to the Nth instance through switch_instance. Any other id is ignored.
 */
#include "frame/menu.h"

#include <limits>
#include <system_error>
#include <thread>

#include "frame/app_state.h"
#include "frame/commands.h"
#include "frame/view.h"
#include "updates/check.h"

namespace velmora::frame {

namespace {

using shell::MenuItem;
using shell::PredefinedItem;

// The id is copied out, so the store lock ends with this statement, before any web view lookup or
// eval.
std::string active_id(const shell::AppHandle& app) { return app.state<AppState>().store.lock()->active; }

// The active instance's web view gets the script even while the rail covers the window and the
// web view is hidden: the menu acts on the page the user would return to.
void eval_in_active_instance(const shell::AppHandle& app, const std::string& script) {
  const std::string id = active_id(app);
  // An empty active id means there is no instance, so there is nothing to run the script in.
  if (id.empty()) return;
  auto webview = app.get_webview(instance_label(id));
  if (!webview) return;
  (void)webview->eval(script);  // a page that cannot run it just stays as it is
}

void switch_to_number(const shell::AppHandle& app, std::string_view rest) {
  auto n = parse_item_number(rest);
  if (!n) return;
  std::string id;
  {
    auto store = app.state<AppState>().store.lock();
    // N is 1-based: "inst-nr-3" picks instances[2]. 0, or a slot past the last instance, does
    // nothing. The id is copied and the lock dropped before switch_instance, which locks the store
    // itself.
    if (*n < 1 || *n > store->instances.size()) return;
    id = store->instances[*n - 1].id;
  }
  (void)switch_instance(app, id);
}

void start_update_check(const shell::AppHandle& app) {
  try {
    // std::thread copies the handle for the check, and detaching lets the menu event return at
    // once.
    std::thread(updates::menu_update_check, app).detach();
  } catch (const std::system_error&) {
    // No thread, no check: the user can choose the item again.
  }
}

}  // namespace

std::optional<std::uint64_t> parse_item_number(std::string_view text) {
  // One leading "+" is allowed: "+12" gives 12, while "", "+", "-1" and "1a" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = std::uint64_t(c - '0');
    // Checked before multiplying, so value * 10 + digit can never wrap. With value
    // 1844674407370955161 and digit 6 the limit is 1844674407370955160, so it stops. With digit 5
    // the result is exactly 2^64 − 1 and is accepted.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

shell::Menu build_menu() {
  std::vector<MenuItem> instances;
  // One item per slot, ids "inst-nr-1" onward with matching CmdOrCtrl+digit shortcuts, however
  // many instances exist.
  for (int n = 1; n <= INSTANCE_MENU_SLOTS; ++n) {
    const std::string number = std::to_string(n);
    instances.push_back(
        MenuItem::item(std::string(INSTANCE_ITEM_PREFIX) + number, "Instanz " + number, "CmdOrCtrl+" + number));
  }
  return shell::Menu{{
      MenuItem::submenu("Velmora", {MenuItem::item("add-instance", "Instanz hinzufügen …"),
                                    MenuItem::item("updates", "Nach Updates suchen …"),
                                    MenuItem::native(PredefinedItem::Separator),
                                    MenuItem::native(PredefinedItem::Quit)}),
      MenuItem::submenu("Instanzen", std::move(instances)),
      MenuItem::submenu("Ansicht", {MenuItem::item("zurueck", "Zurück", "CmdOrCtrl+["),
                                    MenuItem::item("neu-laden", "Neu laden", "CmdOrCtrl+R")}),
      MenuItem::submenu("Bearbeiten",
                        {MenuItem::native(PredefinedItem::Undo), MenuItem::native(PredefinedItem::Redo),
                         MenuItem::native(PredefinedItem::Separator), MenuItem::native(PredefinedItem::Cut),
                         MenuItem::native(PredefinedItem::Copy), MenuItem::native(PredefinedItem::Paste),
                         MenuItem::native(PredefinedItem::SelectAll)}),
  }};
}

void on_menu_event(const shell::AppHandle& app, const std::string& id) {
  if (id == "updates") {
    start_update_check(app);
  } else if (id == "zurueck") {
    eval_in_active_instance(app, "history.back()");
  } else if (id == "neu-laden") {
    eval_in_active_instance(app, "location.reload()");
  } else if (id == "add-instance") {
    (void)set_expanded(app, true);
  } else if (id.starts_with(INSTANCE_ITEM_PREFIX)) {
    // What follows the prefix goes to parse_item_number; a suffix that is not a number is ignored
    // there.
    switch_to_number(app, std::string_view(id).substr(INSTANCE_ITEM_PREFIX.size()));
  }
}

}  // namespace velmora::frame
