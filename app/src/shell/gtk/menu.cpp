// The application menu: a GMenu model shown as the GtkApplication's menu bar. The
// application's items activate "app.menu" with their id; the predefined items activate
// "app.predefined" with their name.

#include "shell/gtk/accelerator.h"
#include "shell/gtk/runtime.h"

namespace velmora::shell::gtk {

namespace {

// The shell's own English texts, with GTK's "_" marking the mnemonic letter.
struct Predefined {
  // Used as the string target of "app.predefined", so it is what activate_predefined compares
  // against and what the fallback key table stores.
  const char* name;
  const char* text;         // nullptr: "Quit " + the application's name
  const char* accelerator;  // shown in the menu
  bool bind;                // answered by GTK in every window; editing keys go to the focused widget
  // The WebKit editing command run when a web view has the focus; quit has none because it never
  // reaches a focused widget.
  const char* webkit_command;
};

// Each item except Separator maps to a function-local static record, so the returned reference and
// its strings stay valid for the rest of the program and callers may keep p.name.
const Predefined& predefined(PredefinedItem item) {
  static const Predefined quit{"quit", nullptr, "<Control>q", true, nullptr};
  static const Predefined undo{"undo", "Undo", "<Control>z", false, WEBKIT_EDITING_COMMAND_UNDO};
  static const Predefined redo{"redo", "Redo", "<Control><Shift>z", false, WEBKIT_EDITING_COMMAND_REDO};
  static const Predefined cut{"cut", "Cu_t", "<Control>x", false, WEBKIT_EDITING_COMMAND_CUT};
  static const Predefined copy{"copy", "_Copy", "<Control>c", false, WEBKIT_EDITING_COMMAND_COPY};
  static const Predefined paste{"paste", "_Paste", "<Control>v", false, WEBKIT_EDITING_COMMAND_PASTE};
  static const Predefined select_all{"select-all", "Select _All", "<Control>a", false, WEBKIT_EDITING_COMMAND_SELECT_ALL};
  switch (item) {
    case PredefinedItem::Quit: return quit;
    case PredefinedItem::Undo: return undo;
    case PredefinedItem::Redo: return redo;
    case PredefinedItem::Cut: return cut;
    case PredefinedItem::Copy: return copy;
    case PredefinedItem::Paste: return paste;
    case PredefinedItem::SelectAll: return select_all;
    case PredefinedItem::Separator: break;
  }
  return quit;  // not reached: separators are no items
}

// GMenu labels treat "_" as a mnemonic marker; the application's texts have none.
std::string menu_label(const std::string& text) {
  // Doubling each underscore makes GTK show it literally: "Save_As" becomes "Save__As", displayed
  // as "Save_As" with no mnemonic letter.
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Strips leading and trailing whitespace, e.g. "  App \n" gives first 2 and last 4, so substr(2,
// 3) is "App"; empty or all-blank text yields an empty string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// The floating variant is sunk so it can be released after printing; the printed name is the key
// gtk_application_set_accels_for_action expects for an action with this target.
std::string detailed(const char* action, const std::string& target) {
  GVariant* value = g_variant_ref_sink(g_variant_new_string(target.c_str()));
  gchar* name = g_action_print_detailed_name(action, value);
  std::string out = name;
  g_free(name);
  g_variant_unref(value);
  return out;
}

// Walks the menu description once, building the GMenu and collecting three lists that
// set_menu_impl applies only after the walk: keys to bind, keys shown but left unbound, and
// editing keys to run from on_unhandled_key.
struct Builder {
  std::string app_name;
  std::vector<std::pair<std::string, std::string>> accels;  // detailed action, accelerator
  std::vector<std::string> shown_only;                       // detailed actions whose keys stay unbound
  std::vector<std::pair<std::string, std::string>> fallback;  // predefined name, accelerator

  // Takes the application's plain text and escapes it, whereas append_label expects text already
  // in GTK's notation.
  void append(GMenu* section, const std::string& text, const char* action, const std::string& target,
              const std::string& accel, bool bind) {
    append_label(section, menu_label(text), action, target, accel, bind);
  }

  // `label` in GTK's notation, mnemonic markers included.
  void append_label(GMenu* section, const std::string& label, const char* action, const std::string& target,
                    const std::string& accel, bool bind) {
    // Every item, bound or not, gets the "accel" attribute so the menu displays the key; bind only
    // decides which list the detailed action lands in.
    GMenuItem* item = g_menu_item_new(label.c_str(), nullptr);
    g_menu_item_set_action_and_target_value(item, action, g_variant_new_string(target.c_str()));
    if (!accel.empty()) {
      g_menu_item_set_attribute(item, "accel", "s", accel.c_str());
      if (bind)
        accels.emplace_back(detailed(action, target), accel);
      else
        shown_only.push_back(detailed(action, target));
    }
    g_menu_append_item(section, item);
    g_object_unref(item);
  }

  // A Separator closes the current section and opens a new one, and close_section appends only
  // non-empty sections, so leading, trailing or doubled separators add nothing. On any error the
  // open section and the menu are released; the caller owns a returned menu.
  Result<GMenu*> submenu(const std::vector<MenuItem>& items) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
    };
    for (const MenuItem& item : items) {
      switch (item.kind) {
        case MenuItem::Kind::Item: {
          std::string accel;
          // A text that converts but that GTK parses to keyval 0 is rejected like one that fails
          // to convert.
          if (!item.accelerator.empty()) {
            auto converted = gtk_accelerator(item.accelerator);
            guint key = 0;
            GdkModifierType mods{};
            if (converted) gtk_accelerator_parse(converted->c_str(), &key, &mods);
            if (!converted || key == 0) {
              close_section();
              g_object_unref(menu);
              return make_error("invalid accelerator `" + item.accelerator + "`");
            }
            accel = *converted;
          }
          append(section, item.text, "app.menu", item.id, accel, true);
          break;
        }
        case MenuItem::Kind::Predefined: {
          if (item.predefined == PredefinedItem::Separator) {
            close_section();
            section = g_menu_new();
            break;
          }
          const Predefined& p = predefined(item.predefined);
          // Editing items are listed for the fallback as well as shown, so on_unhandled_key can
          // still run them when the focused widget lets their key pass.
          if (!p.bind) fallback.emplace_back(p.name, p.accelerator);
          if (p.text != nullptr)
            append_label(section, p.text, "app.predefined", p.name, p.accelerator, p.bind);
          else  // the name is shown as it is, so a "_" in it is no mnemonic
            append_label(section, app_name.empty() ? "Quit" : "Quit " + menu_label(app_name), "app.predefined",
                         p.name, p.accelerator, p.bind);
          break;
        }
        case MenuItem::Kind::Submenu: {
          // A nested failure aborts the whole tree: the error travels up through every enclosing
          // submenu call.
          auto child = submenu(item.items);
          if (!child) {
            close_section();
            g_object_unref(menu);
            return child.error();
          }
          g_menu_append_submenu(section, menu_label(item.text).c_str(), G_MENU_MODEL(child.value()));
          g_object_unref(child.value());
          break;
        }
      }
    }
    close_section();
    return menu;
  }
};

// The parameter is the item id that append set as the target value.
void on_menu_action(GSimpleAction*, GVariant* parameter, gpointer self) {
  guarded("menu item", [&] {
    static_cast<GtkRuntime*>(self)->dispatch_menu_event(g_variant_get_string(parameter, nullptr));
  });
}

void on_predefined_action(GSimpleAction*, GVariant* parameter, gpointer self) {
  guarded("menu item", [&] {
    static_cast<GtkRuntime*>(self)->activate_predefined(g_variant_get_string(parameter, nullptr));
  });
}

}  // namespace

// Both actions take a string parameter; actions_ holds each one's reference and app_signals_ its
// connection, with this as handler data, so the runtime must outlive both.
void GtkRuntime::install_actions() {
  using Activate = void (*)(GSimpleAction*, GVariant*, gpointer);
  const std::pair<const char*, Activate> actions[] = {{"menu", on_menu_action}, {"predefined", on_predefined_action}};
  for (auto [name, callback] : actions) {
    auto action = Ref<GSimpleAction>::adopt(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
    app_signals_.push_back(connect(action.get(), "activate", callback, this));
    actions_.push_back(std::move(action));
  }
}

// Quit ends the loop whatever has focus. Other names act on the focused widget of the given window
// or else the active one: a web view runs the WebKit command, an editable gets the clipboard call,
// anything else or no focus does nothing.
void GtkRuntime::activate_predefined(const std::string& name, GtkWindow* window) {
  if (name == "quit") return quit_loop();
  if (window == nullptr) window = gtk_application_get_active_window(app_.get());
  GtkWidget* focus = window != nullptr ? gtk_window_get_focus(window) : nullptr;
  if (focus == nullptr) return;
  for (PredefinedItem item : {PredefinedItem::Undo, PredefinedItem::Redo, PredefinedItem::Cut, PredefinedItem::Copy,
                              PredefinedItem::Paste, PredefinedItem::SelectAll}) {
    const Predefined& p = predefined(item);
    if (name != p.name) continue;
    if (WEBKIT_IS_WEB_VIEW(focus)) {
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), p.webkit_command);
    } else if (GTK_IS_EDITABLE(focus)) {
      GtkEditable* editable = GTK_EDITABLE(focus);
      if (item == PredefinedItem::Cut) gtk_editable_cut_clipboard(editable);
      if (item == PredefinedItem::Copy) gtk_editable_copy_clipboard(editable);
      if (item == PredefinedItem::Paste) gtk_editable_paste_clipboard(editable);
      // Undo and Redo match here too but have no branch for an editable, so they do nothing on it.
      if (item == PredefinedItem::SelectAll) gtk_editable_select_region(editable, 0, -1);
      // GTK 3 entries keep no undo history.
    }
  }
}

// The key is lowered and the state masked to GTK's default modifiers, so Ctrl+Shift+Z with Caps
// Lock on still compares as "z" with Control and Shift; true means the key was taken.
bool GtkRuntime::on_unhandled_key(GtkWindow* window, const GdkEventKey* event) {
  const guint key = gdk_keyval_to_lower(event->keyval);
  const auto mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  for (const FallbackKey& k : editing_keys_) {
    if (k.key != key || k.mods != mods) continue;
    activate_predefined(k.predefined, window);
    return true;
  }
  return false;
}

// Rebuilds the whole bar on the main thread. Any error returns before gtk_application_set_menubar,
// leaving the previous menu and its bindings in place; every top-level entry must be a submenu.
Result<void> GtkRuntime::set_menu_impl(const Menu& menu) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        if (!app_) return loop_unavailable();
        // Only the application name is given; the three lists start empty.
        Builder builder{trimmed(context().config.product_name), {}};
        GMenu* bar = g_menu_new();
        for (const MenuItem& entry : menu.submenus) {
          if (entry.kind != MenuItem::Kind::Submenu) {
            g_object_unref(bar);
            return make_error("the menu bar holds submenus only");
          }
          auto sub = builder.submenu(entry.items);
          if (!sub) {
            g_object_unref(bar);
            return sub.error();
          }
          g_menu_append_submenu(bar, menu_label(entry.text).c_str(), G_MENU_MODEL(sub.value()));
          g_object_unref(sub.value());
        }
        gtk_application_set_menubar(app_.get(), G_MENU_MODEL(bar));
        g_object_unref(bar);
        static const char* const none[] = {nullptr};
        // GTK binds every "accel" it finds in the menu bar. The editing keys must reach the
        // focused widget first, so that a page sees its key events and an entry edits itself;
        // the menu still shows them, and choosing the item acts on the focused widget.
        for (const std::string& name : builder.shown_only)
          gtk_application_set_accels_for_action(app_.get(), name.c_str(), none);
        // Rebuilt from scratch each time, so editing keys of a replaced menu stop being answered.
        editing_keys_.clear();
        for (const auto& [name, accel] : builder.fallback) {
          FallbackKey k{name, 0, {}};
          gtk_accelerator_parse(accel.c_str(), &k.key, &k.mods);
          editing_keys_.push_back(std::move(k));
        }
        // Unbinding the previous menu's keys before binding the new ones keeps a key dropped from
        // the menu from still firing its old action.
        for (const std::string& name : menu_accels_) gtk_application_set_accels_for_action(app_.get(), name.c_str(), none);
        menu_accels_.clear();
        for (const auto& [name, accel] : builder.accels) {
          const char* accels[] = {accel.c_str(), nullptr};
          gtk_application_set_accels_for_action(app_.get(), name.c_str(), accels);
          menu_accels_.push_back(name);
        }
        return {};
      },
      loop_unavailable());
}

}  // namespace velmora::shell::gtk
