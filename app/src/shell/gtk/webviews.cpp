// Web views: one WebKitWebView per label, all in one WebKitWebContext with a persistent data
// manager (which web process each runs in: hosted.cpp), each with its own user content manager
// (the bridge, the page-script API, the web view's own scripts) and the "velmora" script
// message handler that feeds the bridge.

#include <cmath>
#include <cstring>

#include "platform/random/random.h"
#include "shell/bridge.h"
#include "shell/error_page.h"
#include "shell/gtk/runtime.h"

extern const std::string_view velmora_gtk_top_frame_key_js;

namespace velmora::shell::gtk {

namespace {

int whole(double logical) { return int(std::lround(logical)); }

std::string random_key() {
  static constexpr char digits[] = "0123456789abcdef";
  std::uint8_t bytes[16];
  platform::random::fill(bytes);
  std::string key;
  for (std::uint8_t b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 0xf];
  }
  return key;
}

void add_script(WebKitUserContentManager* content, std::string_view source) {
  std::string text(source);
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::string request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// A reference that is dropped on the main thread, wherever its last holder lets go.
template <class T>
std::shared_ptr<T> hold_on_main(const std::shared_ptr<MainThread>& main, T* object, void (*unref)(T*)) {
  return std::shared_ptr<T>(object, [main, unref](T* o) {
    if (main->is_main_thread())
      unref(o);
    else
      (void)main->post([o, unref] { unref(o); });  // leaks only after the loop
  });
}

void unref_reply(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
void unref_context(JSCContext* context) { g_object_unref(context); }

// An answer to the page: the reply object stays referenced until it is used, and is only
// touched on the main thread. The answer's value is made in the context the engine delivered
// the message in, the one it reads replies from; a context of our own would bring a second
// script engine instance into the UI process for no gain.
Invoke::Reply make_reply(GtkRuntime& rt, WebKitScriptMessageReply* reply, JSCContext* context) {
  std::shared_ptr<MainThread> main = rt.main_thread();
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto held = hold_on_main(main, reply, unref_reply);
  auto held_context = hold_on_main(main, context, unref_context);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [main, held, held_context, answered](bool ok, std::string json_text) {
    if (answered->exchange(true)) return;
    auto send = [held, held_context, ok, text = std::move(json_text)] {
      std::string answer = std::string(ok ? "{\"ok\":" : "{\"err\":") + text + "}";
      JSCValue* value = jsc_value_new_string(held_context.get(), answer.c_str());
      webkit_script_message_reply_return_value(held.get(), value);
      g_object_unref(value);
    };
    if (main->is_main_thread())
      send();
    else
      (void)main->post(std::move(send));  // a page that outlived the loop gets no answer
  };
}

// A string member of a message object as UTF-8, or nothing when it is missing or not a string.
// Reads one member only; the rest of the message is not converted.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  Ref<JSCValue> member = Ref<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
  gchar* text = jsc_value_to_string(member.get());
  std::optional<std::string> out;
  if (text != nullptr) out = std::string(text);
  g_free(text);
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, compat::ScriptMessageValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* webview = static_cast<WebviewRecord*>(data);
  guarded("script message", [&] {
    GtkRuntime& rt = *webview->rt;
    JSCValue* envelope = compat::script_message_value(value);
    if (!JSC_IS_VALUE(envelope)) return;  // nothing to answer in; the engine drops the reply
    Invoke::Reply answer = make_reply(rt, reply, jsc_value_get_context(envelope));
    // Any page can post anything, and large or deep messages are costly to convert. So the
    // sender is judged first, from the few members that say who it is and what it asks for;
    // the body is converted to JSON only for a command the caller may call.
    const bool keyed = jsc_value_is_object(envelope) && string_member(envelope, "key") == webview->key;
    Ref<JSCValue> message =
        keyed ? Ref<JSCValue>::adopt(jsc_value_object_get_property(envelope, "message")) : Ref<JSCValue>();
    if (!message || jsc_value_is_undefined(message.get())) {
      answer(false, json_string("the message did not come from the page's bridge"));
      return;
    }
    // Who sent it is what the engine knows, never what the message says.
    const char* uri = webkit_web_view_get_uri(webview->view.get());
    Caller caller{webview->label, webview->window_label, uri != nullptr ? uri : ""};
    std::optional<std::string> command =
        jsc_value_is_object(message.get()) ? string_member(message.get(), "cmd") : std::nullopt;
    if (!command || command->size() > kMaxCommandNameBytes) {
      answer(false, json_string("invalid bridge message"));
      return;
    }
    if (auto refusal = rt.access_refusal(caller, *command)) {
      answer(false, json_string(*refusal));
      return;
    }
    gchar* text = jsc_value_to_json(message.get(), 0);
    Result<nlohmann::json> parsed = parse_page_message(text != nullptr ? std::string_view(text) : "null");
    g_free(text);
    if (!parsed) {
      answer(false, json_string(parsed.error().message));
      return;
    }
    try {
      rt.handle_page_message(caller, std::move(parsed).value(), answer);
    } catch (const std::exception& e) {
      answer(false, json_string(std::string("the command failed: ") + e.what()));  // no-op if answered
      throw;
    }
  });
  return TRUE;
}

// Navigation actions of the main frame and of sub-frames. New-window decisions are taken in
// on_new_window_policy; response decisions stay with WebKit's default handler.
gboolean on_navigation_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* webview = static_cast<WebviewRecord*>(data);
  return guarded("navigation policy", FALSE, [&]() -> gboolean {
    if (!webview->on_navigation) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const Navigation navigation{request_uri(action), webkit_navigation_action_is_user_gesture(action) != FALSE};
    NavigationHandler hook = webview->on_navigation;  // a copy: the hook may close this web view
    if (hook(navigation)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  });
}

// New-window requests (links with a target, for instance). Navigations are decided in
// on_navigation_policy; requests from window.open() come to on_create without a decision.
gboolean on_new_window_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* webview = static_cast<WebviewRecord*>(data);
  return guarded("new-window policy", FALSE, [&]() -> gboolean {
    if (!webview->on_new_window) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    std::string uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
    std::string label = webview->label;
    NewWindowHandler hook = webview->on_new_window;
    if (hook(uri, WindowFeatures{}) == NewWindowResponse::Deny) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // "create" follows for this request; the hook has answered it already.
    if (WebviewRecord* still = webview->rt->find_webview(label)) still->approved_new_window = uri;
    return FALSE;
  });
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* webview = static_cast<WebviewRecord*>(data);
  return guarded("create", static_cast<GtkWidget*>(nullptr), [&]() -> GtkWidget* {
    GtkRuntime& rt = *webview->rt;
    std::string uri = request_uri(action);
    std::string label = webview->label;
    bool approved = webview->approved_new_window == uri;
    webview->approved_new_window.reset();
    if (!approved) {
      // Without a hook no window opens.
      if (!webview->on_new_window) return nullptr;
      NewWindowHandler hook = webview->on_new_window;
      if (hook(uri, WindowFeatures{}) == NewWindowResponse::Deny) return nullptr;
      if (rt.find_webview(label) == nullptr) return nullptr;
    }
    return GTK_WIDGET(rt.create_popup(view, uri));
  });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* webview = static_cast<WebviewRecord*>(data);
  // A new document: the listeners of the old one are gone with it.
  guarded("load-changed", [&] { webview->rt->forget_listeners(webview->label); });
}

// A navigation that WebKit lets proceed but cannot show, such as a plain mailto: or tel: link
// (or a response it can neither show nor save), fails with one of these policy errors. The
// engine's error page would take the user's page away where a browser leaves it as it was, so
// for these the page stays.
bool keeps_the_page(const GError* error) {
  return g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE);
}

// Loads that were not failures: the user or the page stopped them, a policy decision turned
// them into something else (a download, for instance), or a plugin took them over. The
// engine's own handler shows nothing for these, and stays in charge of them.
bool stopped_on_purpose(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

// A web address: the page shown for its failure takes the address's origin, which for a web
// address is no more than any page of that server has. An address of the application's own
// scheme would give the page the rights of the application's own pages (the bridge's
// commands), so failures of other addresses keep the engine's page.
bool is_web_address(const char* uri) {
  const char* scheme = g_uri_peek_scheme(uri);
  return scheme != nullptr && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
}

// A real failure of a web address (a server that is down, a name that does not resolve, a
// broken connection or certificate) shows our own German page in place of the engine's English
// one. It is shown under the failed address, as the engine's own is, and also as its document's
// address: the engine's reload, and a reload run in the page (the menu's and the page's button),
// then load that address again. The engine's message is left out: it is English, and the
// address says what failed.
void show_load_failed(WebKitWebView* view, const char* failing_uri) {
  const std::string html = load_failed_page(failing_uri);
  webkit_web_view_load_alternate_html(view, html.c_str(), failing_uri, failing_uri);
}

// Returning TRUE stops the default handler, which loads the engine's error page. Only the main
// frame's loads are reported here, each failed navigation once.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* webview = static_cast<WebviewRecord*>(data);
  return guarded("load-failed", FALSE, [&]() -> gboolean {
    if (stopped_on_purpose(error)) return FALSE;
    if (!keeps_the_page(error)) {
      if (failing_uri == nullptr || !is_web_address(failing_uri)) return FALSE;
      show_load_failed(view, failing_uri);
      return TRUE;
    }
    // An address of a scheme the engine has no handler for; what becomes of it is the hook's.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) &&
        webview->on_unshown_navigation && failing_uri != nullptr) {
      UnshownNavigationHandler hook = webview->on_unshown_navigation;  // a copy: the hook may close this web view
      hook(failing_uri);
    }
    return TRUE;
  });
}

// A composited web view that GTK asks to draw only part of itself (what a window, menu or
// tooltip that covered it leaves when it goes, on an X desktop without a compositor) draws
// nothing there in WebKitGTK 2.50: the part stays empty until the page draws again. Drawing
// the whole view, which the engine does with its last frame, fills it; the engine's own frames
// always ask for the whole view, so they cost nothing more.
gboolean on_composited_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  GdkRectangle clip;
  if (gdk_cairo_get_clip_rectangle(cr, &clip) &&
      (clip.x > 0 || clip.y > 0 || clip.x + clip.width < gtk_widget_get_allocated_width(widget) ||
       clip.y + clip.height < gtk_widget_get_allocated_height(widget)))
    gtk_widget_queue_draw(widget);
  return FALSE;
}

void on_webview_destroy(GtkWidget*, gpointer data) {
  auto* webview = static_cast<WebviewRecord*>(data);
  guarded("destroy", [&] { webview->rt->on_webview_destroyed(std::string(webview->label)); });
}

Error no_webview(const std::string& label) { return make_error("there is no web view `" + label + "`"); }

}  // namespace

WebKitWebContext* GtkRuntime::web_context() {
  if (web_context_) return web_context_.get();
  std::string id = context().config.bundle_identifier.empty() ? "velmora" : context().config.bundle_identifier;
  std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / id).string();
  std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / id).string();
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  // Persistent, so that sign-ins outlive the process.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  compat::persist_cookies(data, data_dir);
  web_context_ = Ref<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data));
  g_object_unref(data);

  WebKitWebContext* web = web_context_.get();
  webkit_web_context_register_uri_scheme(
      web, "velmora",
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkRuntime*>(self)->serve_asset(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_local(security, "velmora");
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmora");
  app_signals_.push_back(connect(
      web, "download-started",
      +[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
        guarded("download-started", [&] { static_cast<GtkRuntime*>(self)->download_started(download); });
      },
      this));
  return web;
}

void GtkRuntime::add_user_scripts(WebKitUserContentManager* content, const WebviewOptions& options,
                                  const std::string& key) {
  std::string prelude = std::string(velmora_gtk_top_frame_key_js) + "(" + nlohmann::json(key).dump() + ");";
  add_script(content, prelude);
  add_script(content, Runtime::bridge_script());
  for (std::string_view api : context().api_scripts) add_script(content, api);
  for (const std::string& script : options.init_scripts) add_script(content, script);
}

std::string GtkRuntime::url_for(const WebviewUrl& url) {
  if (url.kind == WebviewUrl::Kind::External) return url.value;
  std::string_view path = url.value;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return "velmora://localhost/" + std::string(path);
}

bool GtkRuntime::label_taken(const std::string& label) const {
  return windows_.count(label) != 0 || webviews_.count(label) != 0;
}

Result<WebviewRecord*> GtkRuntime::make_webview(WebviewOptions& options, const std::string& window_label,
                                                WebKitWebView* related) {
  if (!app_) return loop_unavailable();
  if (webviews_.count(options.label) != 0)
    return make_error("a web view with the label `" + options.label + "` already exists");
  auto record = std::make_unique<WebviewRecord>();
  record->rt = this;
  record->label = options.label;
  record->window_label = window_label;
  record->on_navigation = std::move(options.on_navigation);
  record->on_new_window = std::move(options.on_new_window);
  record->on_download = std::move(options.on_download);
  record->on_unshown_navigation = std::move(options.on_unshown_navigation);
  record->key = random_key();

  record->content = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = record->content.get();
  add_user_scripts(content, options, record->key);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr);
  record->signals.push_back(
      connect(content, "script-message-with-reply-received::velmora", on_script_message, record.get()));

  WebKitWebContext* web = web_context();
  if (related == nullptr && options.hosted) related = hosted_process_for(options, *record);
  // Settings are given at construction: changed afterwards, they can break a related view's load.
  Ref<WebKitSettings> settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
  // A window request that no click made (window.open from a timer, a form sent by script to a
  // new window) is stopped by the engine before any hook sees it. That is the engine's default
  // today; it is decided here so that no change of default lets pages open windows unasked.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  if (!options.compositing)
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GObject* object = related != nullptr
                        ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                content, "settings", settings.get(), nullptr))
                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                                content, "settings", settings.get(), nullptr));
  record->view = Ref<WebKitWebView>::share(WEBKIT_WEB_VIEW(object));
  WebKitWebView* view = record->view.get();
  record->signals.push_back(connect(view, "decide-policy", on_navigation_policy, record.get()));
  record->signals.push_back(connect(view, "decide-policy", on_new_window_policy, record.get()));
  record->signals.push_back(connect(view, "create", on_create, record.get()));
  record->signals.push_back(connect(view, "load-changed", on_load_changed, record.get()));
  record->signals.push_back(connect(view, "load-failed", on_load_failed, record.get()));
  record->signals.push_back(connect(view, "destroy", on_webview_destroy, record.get()));
  if (options.compositing) record->signals.push_back(connect(view, "draw", on_composited_draw, nullptr));
  if (options.drag_drop_handler) connect_drag_drop(*record);
  if (options.hosted) prepare_hosted(*record);

  WebviewRecord* out = record.get();
  webviews_.emplace(options.label, std::move(record));
  return out;
}

WebKitWebView* GtkRuntime::create_popup(WebKitWebView* related, const std::string& url) {
  std::string label;
  do label = "popup-" + std::to_string(next_popup_++);
  while (label_taken(label));
  auto made_window = make_window(label, url, LogicalSize{800, 600}, std::nullopt);
  if (!made_window) return nullptr;
  WebviewOptions options;
  options.label = label;
  options.url = WebviewUrl::external(url);
  auto made = make_webview(options, label, related);
  if (!made) {
    gtk_widget_destroy(made_window.value()->window.get());
    return nullptr;
  }
  attach_content(*made_window.value(), GTK_WIDGET(made.value()->view.get()));
  gtk_widget_show_all(made_window.value()->window.get());
  // WebKit loads the request into the view it gets back.
  return made.value()->view.get();
}

void GtkRuntime::on_webview_destroyed(const std::string& label) {
  webviews_.erase(label);
  forget_listeners(label);
  forget_gone_process_groups();
}

WebviewRecord* GtkRuntime::find_webview(const std::string& label) {
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second.get();
}

WebviewRecord* GtkRuntime::find_webview(WebKitWebView* view) {
  for (auto& [label, webview] : webviews_)
    if (webview->view.get() == view) return webview.get();
  return nullptr;
}

// ---- Hooks -----------------------------------------------------------------------------------

bool GtkRuntime::has_webview_impl(const std::string& label) {
  return on_main<bool>([&] { return find_webview(label) != nullptr; }, false);
}

std::vector<std::string> GtkRuntime::webview_labels_impl() {
  return on_main<std::vector<std::string>>(
      [&] {
        std::vector<std::string> labels;
        for (auto& [label, webview] : webviews_) labels.push_back(label);
        return labels;
      },
      {});
}

Result<void> GtkRuntime::build_webview_window_impl(WebviewWindowOptions options) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        const std::string label = options.webview.label;
        if (label_taken(label)) return make_error("a window or web view with the label `" + label + "` already exists");
        auto window = make_window(label, options.title, options.inner_size, std::nullopt);
        if (!window) return window.error();
        auto made = make_webview(options.webview, label, nullptr);
        if (!made) {
          gtk_widget_destroy(window.value()->window.get());
          return made.error();
        }
        WebKitWebView* view = made.value()->view.get();
        attach_content(*window.value(), GTK_WIDGET(view));
        gtk_widget_show_all(window.value()->window.get());
        webkit_web_view_load_uri(view, url_for(options.webview.url).c_str());
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::add_child_webview_impl(const std::string& window_label, WebviewOptions options,
                                                LogicalPosition position, LogicalSize size) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WindowRecord* window = find_window(window_label);
        if (window == nullptr) return make_error("there is no window `" + window_label + "`");
        if (!GTK_IS_LAYOUT(window->content))
          return make_error("the window `" + window_label + "` holds a single web view");
        auto made = make_webview(options, window_label, nullptr);
        if (!made) return made.error();
        WebviewRecord* webview = made.value();
        webview->child = true;
        webview->position = {double(whole(position.x)), double(whole(position.y))};
        webview->size = {double(whole(size.width)), double(whole(size.height))};
        GtkWidget* widget = GTK_WIDGET(webview->view.get());
        gtk_widget_set_size_request(widget, whole(size.width), whole(size.height));
        gtk_layout_put(GTK_LAYOUT(window->content), widget, whole(position.x), whole(position.y));
        gtk_widget_show(widget);
        webkit_web_view_load_uri(webview->view.get(), url_for(options.url).c_str());
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::webview_set_position_impl(const std::string& label, LogicalPosition position) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        if (!webview->child) return make_error("the web view `" + label + "` fills its window");
        webview->position = {double(whole(position.x)), double(whole(position.y))};
        GtkWidget* widget = GTK_WIDGET(webview->view.get());
        gtk_layout_move(GTK_LAYOUT(gtk_widget_get_parent(widget)), widget, whole(position.x), whole(position.y));
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::webview_set_size_impl(const std::string& label, LogicalSize size) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        if (!webview->child) return make_error("the web view `" + label + "` fills its window");
        webview->size = {double(whole(size.width)), double(whole(size.height))};
        gtk_widget_set_size_request(GTK_WIDGET(webview->view.get()), whole(size.width), whole(size.height));
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::webview_set_visible_impl(const std::string& label, bool visible) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        // Hiding only unmaps the widget; the page and its state stay.
        gtk_widget_set_visible(GTK_WIDGET(webview->view.get()), visible);
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::webview_close_impl(const std::string& label) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        gtk_widget_destroy(GTK_WIDGET(webview->view.get()));  // its destroy handler drops the record
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::webview_navigate_impl(const std::string& label, const std::string& url) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        webkit_web_view_load_uri(webview->view.get(), url.c_str());
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::webview_eval_impl(const std::string& label, const std::string& script) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        if (std::exchange(webview->left_down, false)) {
          webkit_web_view_reload(webview->view.get());  // the script needs the page back first (hosted.cpp)
          return {};
        }
        webkit_web_view_evaluate_javascript(webview->view.get(), script.data(), gssize(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
      },
      loop_unavailable());
}

Result<std::string> GtkRuntime::webview_url_impl(const std::string& label) {
  return on_main<Result<std::string>>(
      [&]() -> Result<std::string> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        const char* uri = webkit_web_view_get_uri(webview->view.get());
        return std::string(uri != nullptr ? uri : "");
      },
      loop_unavailable());
}

Result<void> GtkRuntime::webview_set_focus_impl(const std::string& label) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        // The focus within the window; which window the desktop makes active stays its decision.
        gtk_widget_grab_focus(GTK_WIDGET(webview->view.get()));
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::webview_with_native_impl(const std::string& label, std::function<void(void*)> f) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        if (find_webview(label) == nullptr) return no_webview(label);
        auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
        if (!main_->post([self, label, f = std::move(f)] {
              if (WebviewRecord* webview = self->find_webview(label)) f(webview->view.get());
            }))
          return make_error("the event loop has ended");
        return {};
      },
      loop_unavailable());
}

std::optional<std::string> GtkRuntime::webview_window_label_impl(const std::string& label) {
  // Through Result rather than a nested optional, which g++ 12 misreads as uninitialized.
  auto found = on_main<Result<std::string>>(
      [&]() -> Result<std::string> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        return webview->window_label;
      },
      loop_unavailable());
  if (!found) return std::nullopt;
  return std::move(found).value();
}

Result<LogicalPosition> GtkRuntime::webview_position_impl(const std::string& label) {
  return on_main<Result<LogicalPosition>>(
      [&]() -> Result<LogicalPosition> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        return webview->child ? webview->position : LogicalPosition{};
      },
      loop_unavailable());
}

Result<LogicalSize> GtkRuntime::webview_size_impl(const std::string& label) {
  return on_main<Result<LogicalSize>>(
      [&]() -> Result<LogicalSize> {
        WebviewRecord* webview = find_webview(label);
        if (webview == nullptr) return no_webview(label);
        if (webview->child) return webview->size;
        WindowRecord* window = find_window(webview->window_label);
        if (window == nullptr || !window->allocated) return window != nullptr ? window->requested : LogicalSize{};
        GtkWidget* widget = GTK_WIDGET(webview->view.get());
        return LogicalSize{double(gtk_widget_get_allocated_width(widget)),
                           double(gtk_widget_get_allocated_height(widget))};
      },
      loop_unavailable());
}

}  // namespace velmora::shell::gtk
