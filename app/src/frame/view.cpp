#include "frame/view.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "frame/app_state.h"
#include "frame/downloads.h"
#include "frame/navigation.h"
#include "frame/page_scripts.h"
#include "frame/panels.h"
#include "frame/viewer.h"

namespace velmora::frame {

std::string instance_label(const std::string& id) { return "inst-" + id; }

std::string serialize_view(const View& view) {
  nlohmann::ordered_json instances = nlohmann::ordered_json::array();
  for (const auto& i : view.instances) instances.push_back({{"id", i.id}, {"name", i.name}, {"address", i.address}});
  nlohmann::ordered_json doc;
  doc["instances"] = std::move(instances);
  doc["active"] = view.active;
  doc["expanded"] = view.expanded;
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

View get_view(const shell::AppHandle& app) {
  auto& state = app.state<AppState>();
  View view;
  {
    auto store = state.store.lock();
    view.instances = store->instances;
    view.active = store->active;
  }
  view.expanded = *state.expanded.lock();
  return view;
}

void layout_views(const shell::AppHandle& app) {
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  auto scale = window->scale_factor();
  const double factor = scale && scale.value() > 0 ? scale.value() : 1.0;
  double width = DEFAULT_WINDOW_SIZE.width, height = DEFAULT_WINDOW_SIZE.height;
  if (auto inner = window->inner_size()) {
    width = inner->width / factor;
    height = inner->height / factor;
  }

  const View view = get_view(app);
  const bool full = view.expanded || view.instances.empty();

  if (auto rail = app.get_webview(RAIL_WEBVIEW)) {
    (void)rail->set_position({0, 0});  // layout errors are ignored; the next event retries
    (void)rail->set_size({full ? width : RAIL_WIDTH, height});
  }
  if (view.instances.empty()) return;

  const double content_width = std::max(width - RAIL_WIDTH, CONTENT_MIN_WIDTH);
  for (const auto& instance : view.instances) {
    auto webview = app.get_webview(instance_label(instance.id));
    if (!webview) continue;
    if (!full && instance.id == view.active) {
      (void)webview->set_position({RAIL_WIDTH, 0});
      (void)webview->set_size({content_width, height});
      (void)webview->show();
    } else {
      (void)webview->hide();
    }
  }
}

void focus_shown(const shell::AppHandle& app) {
  const View view = get_view(app);
  const bool full = view.expanded || view.instances.empty();
  if (auto webview = app.get_webview(full ? std::string(RAIL_WEBVIEW) : instance_label(view.active)))
    (void)webview->set_focus();  // without the focus the user clicks once more; nothing breaks
}

namespace {

// Creates the instance's web view the first time the instance is active. An existing one is
// never recreated, reloaded or sent back to its address, so each visited page keeps its state.
void ensure_instance_webview(const shell::AppHandle& app, const Instance& instance) {
  const std::string label = instance_label(instance.id);
  if (app.get_webview(label)) return;
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  auto url = normalize_address(instance.address);
  if (!std::holds_alternative<platform::url::Url>(url)) return;  // the rail still lists it

  const auto& instance_url = std::get<platform::url::Url>(url);
  shell::WebviewOptions options;
  options.label = label;
  options.url = shell::WebviewUrl::external(instance_url.href());
  options.init_scripts = page_scripts();
  options.drag_drop_handler = false;  // dropped files reach the page, as in a browser
  options.on_navigation = [handler = InstanceNavigationHandler{app, instance_url, label}](
                              const shell::Navigation& navigation) { return on_instance_navigation(handler, navigation); };
  options.on_new_window = [handler = InstanceNewWindowHandler{app, instance_url, label}](
                              const std::string& to, const shell::WindowFeatures& features) {
    return on_instance_new_window(handler, to, features);
  };
  options.hosted = true;  // one shared web process for all instance pages
  options.on_download = InstanceDownloadHandler{app};
  options.on_unshown_navigation = UnshownAddressHandler{app, label};
  auto added = window->add_child(std::move(options), INSTANCE_VIEW_INITIAL_POSITION,
                                 INSTANCE_VIEW_INITIAL_SIZE);
  if (!added) return;  // retried by the next refresh
  (void)added->with_native(attach_ui_delegate);  // the page then works without the panels
}

// Whether an instance has no web view yet that a refresh would make for it: its first switch
// is then still to come.
bool has_unvisited_instance(const shell::AppHandle& app, const View& view) {
  return std::any_of(view.instances.begin(), view.instances.end(), [&](const Instance& instance) {
    return !app.get_webview(instance_label(instance.id)) &&
           std::holds_alternative<platform::url::Url>(normalize_address(instance.address));
  });
}

}  // namespace

View refresh_view(const shell::AppHandle& app) {
  auto& state = app.state<AppState>();

  if (auto dir = config_dir(app)) {
    auto store = state.store.lock();
    save_store(*dir, *store);
  }
  std::string active = state.store.lock()->active;
  std::optional<Instance> instance;
  {
    auto store = state.store.lock();
    for (const auto& i : store->instances) {
      if (i.id == active) {
        instance = i;
        break;
      }
    }
  }
  if (instance) ensure_instance_webview(app, *instance);

  layout_views(app);
  View view = get_view(app);
  (void)app.emit_to(RAIL_WEBVIEW, VIEW_EVENT, serialize_view(view));  // a missing rail misses it
  // Such a first switch then need not wait for a web process to start.
  app.expect_hosted_webview(has_unvisited_instance(app, view));
  return view;
}

void on_main_window_event(const shell::AppHandle& app, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::Resized || event.kind == shell::WindowEvent::Kind::ScaleFactorChanged)
    layout_views(app);
  // Nothing brings "main" back, and a viewer's menu acts on "main": the program ends with it,
  // once the downloads that still run have ended.
  if (event.kind == shell::WindowEvent::Kind::Destroyed) close_viewers(app);
}

}  // namespace velmora::frame
