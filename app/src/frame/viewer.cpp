#include "frame/viewer.h"

#include <algorithm>
#include <string_view>

#include "frame/app_state.h"
#include "frame/downloads.h"
#include "frame/navigation.h"
#include "frame/page_scripts.h"
#include "frame/panels.h"
#include "frame/view.h"
#include "platform/url/url.h"

namespace velmora::frame {

namespace {

constexpr std::string_view VIEWER_LABEL_PREFIX = "viewer-";

std::size_t viewer_windows(const std::vector<std::string>& labels) {
  return std::size_t(std::count_if(labels.begin(), labels.end(),
                                   [](const std::string& label) { return label.starts_with(VIEWER_LABEL_PREFIX); }));
}

}  // namespace

std::string viewer_label(std::uint32_t n) { return std::string(VIEWER_LABEL_PREFIX) + std::to_string(n); }

void open_viewer(const shell::AppHandle& app, std::string url, const std::string& opener) {
  // Each window costs memory and a place on the screen; pages ask for them without a click.
  const std::vector<std::string> windows = app.window_labels();
  if (viewer_windows(windows) >= VIEWER_WINDOW_LIMIT) return;
  auto& state = app.state<AppState>();
  // Numbers are never reused, also when building the window fails below.
  const std::uint32_t n = state.viewer_counter.fetch_add(1);
  const std::string label = viewer_label(n);
  // Before the page can ask for anything: what it asks for counts with its opener's instance.
  if (!opener.empty()) state.page_limits.adopt(label, opener, windows);

  shell::WebviewWindowOptions options;
  options.webview.label = label;
  options.webview.url = shell::WebviewUrl::external(std::move(url));
  options.webview.init_scripts = page_scripts();
  options.webview.drag_drop_handler = false;  // dropped files reach the page, as in a browser
  options.webview.on_new_window = ViewerNewWindowHandler{app, label};
  options.webview.on_download = ViewerDownloadHandler{app, label};
  options.webview.on_unshown_navigation = UnshownAddressHandler{app, label};
  options.webview.hosted = true;  // drawn and run like the instance pages it came from
  // Every navigation inside a viewer proceeds, but for mail and phone addresses that the page's
  // script goes to without the user.
  options.webview.on_navigation = on_viewer_navigation;
  options.webview.shares_process_with = opener;  // held up or crashed with its page, no other
  options.title = "Velmora";
  options.inner_size = VIEWER_WINDOW_SIZE;
  (void)app.build_webview_window(std::move(options));  // no window then; the lookup below tells

  auto viewer = app.get_webview_window(label);
  if (!viewer) return;
  (void)viewer->webview().with_native(attach_ui_delegate);  // the viewer then works without panels
}

void close_viewers(const shell::AppHandle& app) {
  for (const std::string& label : app.window_labels())
    if (label != MAIN_WINDOW)
      if (auto window = app.get_window(label)) (void)window->close();  // already gone: nothing to close
}

void open_viewer_for(const shell::AppHandle& app, const std::string& page, std::string url) {
  // A page that loops window requests or marked links would open a window for each.
  if (!app.state<AppState>().page_limits.allow(page, PageAction::OpenViewer)) return;
  open_viewer(app, std::move(url), page);
}

void open_in_default_browser(const shell::AppHandle& app, const std::string& page, const std::string& url) {
  auto parsed = platform::url::Url::parse(url);
  if (!parsed) return;
  const std::string_view scheme = parsed->scheme();
  if (!is_web_scheme(scheme) && !is_hand_over_scheme(scheme)) return;
  // A page that loops window requests for other sites would start the browser for each.
  if (!app.state<AppState>().page_limits.allow(page, PageAction::OpenBrowser)) return;
  (void)app.open_url(url);  // nothing opens; the request is denied all the same
}

void on_unshown_address(const UnshownAddressHandler& handler, const std::string& url) {
  auto parsed = platform::url::Url::parse(url);
  if (!parsed) return;
  // Web addresses the engine shows itself; only these two have no page of their own. The
  // navigation hooks let them come this far only when the user started them.
  if (!is_hand_over_scheme(parsed->scheme())) return;
  open_in_default_browser(handler.app, handler.label, url);
}

void UnshownAddressHandler::operator()(const std::string& url) const { on_unshown_address(*this, url); }

bool on_viewer_navigation(const shell::Navigation& navigation) { return !is_unasked_hand_over(navigation); }

shell::NewWindowResponse on_viewer_new_window(const ViewerNewWindowHandler& handler, const std::string& url,
                                              const shell::WindowFeatures&) {
  open_in_default_browser(handler.app, handler.label, url);
  return shell::NewWindowResponse::Deny;
}

shell::NewWindowResponse ViewerNewWindowHandler::operator()(const std::string& url,
                                                            const shell::WindowFeatures& features) const {
  return on_viewer_new_window(*this, url, features);
}

}  // namespace velmora::frame
