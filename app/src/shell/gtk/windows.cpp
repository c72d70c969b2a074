// Windows: a GtkApplicationWindow per label. GtkApplicationWindow puts the application's menu
// bar above its child; the child is the content area that holds the web views, and its
// allocation is the window's inner size.

#include <algorithm>
#include <cmath>

#include "shell/gtk/runtime.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace velmora::shell::gtk {

namespace {

int whole(double logical) { return int(std::lround(logical)); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  guarded("delete-event", [&] {
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    record->rt->emit_window_event(std::string(record->label), event);
  });
  return FALSE;  // the window closes
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  guarded("destroy", [&] { record->rt->on_window_destroyed(std::string(record->label)); });
}

gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  guarded("focus", [&] {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Focused;
    event.focused = focus->in != 0;
    record->rt->emit_window_event(std::string(record->label), event);
  });
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  guarded("scale-factor", [&] {
    WindowEvent event;
    event.kind = WindowEvent::Kind::ScaleFactorChanged;
    event.scale_factor = gtk_widget_get_scale_factor(record->window.get());
    event.size = record->rt->physical_inner_size(*record);
    // The physical size changed with the scale even when GTK's logical allocation did not.
    record->last_size = event.size;
    record->rt->emit_window_event(std::string(record->label), event);
  });
}

// The editing items' keys reach the focused widget first (a page sees its key events, an entry
// edits itself); what is still unhandled then, such as undo in a web view, the menu answers.
gboolean on_key_unhandled(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  return guarded("key-press-event", false, [&] { return record->rt->on_unhandled_key(GTK_WINDOW(widget), event); })
             ? TRUE
             : FALSE;
}

void on_content_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  guarded("size-allocate", [&] { record->rt->on_window_allocated(*record); });
}

// The monitor a new window most likely appears on: on X11 the one under the pointer, where
// window managers place new windows; else the primary monitor, else the first.
GdkMonitor* monitor_for_new_window(GdkDisplay* display) {
  GdkMonitor* monitor = nullptr;
#ifdef GDK_WINDOWING_X11
  GdkSeat* seat = GDK_IS_X11_DISPLAY(display) ? gdk_display_get_default_seat(display) : nullptr;
  if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
#endif
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// The inner size a new window gets: the size asked for where the whole window fits the work
// area of its monitor (the inner size plus what the window adds around its content, the menu
// bar and, where GTK draws them, title bar and borders); otherwise as large as the work area
// allows, never below the window's minimum inner size. A window manager's own frame is not
// known before the window is shown; most keep a new window on screen by themselves.
LogicalSize fitted_inner_size(GtkWidget* window, GtkWidget* content, LogicalSize inner,
                              std::optional<LogicalSize> min_inner) {
  GdkMonitor* monitor = monitor_for_new_window(gtk_widget_get_display(window));
  if (monitor == nullptr) return inner;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // A GtkApplicationWindow makes its menu bar when it is realized, so that comes first, with
  // the content asking for next to nothing: GTK never makes a window smaller on showing it
  // than it was when realized. With the content then asking for the inner size, the window's
  // own request is that plus its parts.
  gtk_widget_set_size_request(content, 1, 1);
  gtk_widget_show(content);
  gtk_widget_realize(window);
  gtk_widget_set_size_request(content, whole(inner.width), whole(inner.height));
  GtkRequisition whole_window;
  gtk_widget_get_preferred_size(window, &whole_window, nullptr);
  const double extra_width = std::max(0.0, whole_window.width - std::round(inner.width));
  const double extra_height = std::max(0.0, whole_window.height - std::round(inner.height));
  const LogicalSize least = min_inner.value_or(LogicalSize{1, 1});
  auto fit = [](double wanted, double room, double at_least) { return std::max(std::min(wanted, room), at_least); };
  return {fit(inner.width, area.width - extra_width, least.width),
          fit(inner.height, area.height - extra_height, least.height)};
}

}  // namespace

Result<WindowRecord*> GtkRuntime::make_window(const std::string& label, const std::string& title, LogicalSize inner,
                                              std::optional<LogicalSize> min_inner) {
  if (!app_) return loop_unavailable();
  if (windows_.count(label) != 0) return make_error("a window with the label `" + label + "` already exists");
  auto record = std::make_unique<WindowRecord>();
  record->rt = this;
  record->label = label;
  record->requested = inner;
  record->min_inner = min_inner;
  record->window = Ref<GtkWidget>::share(gtk_application_window_new(app_.get()));
  GtkWidget* window = record->window.get();
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  record->signals.push_back(connect(window, "delete-event", on_delete, record.get()));
  record->signals.push_back(connect(window, "destroy", on_destroy, record.get()));
  record->signals.push_back(connect(window, "focus-in-event", on_focus, record.get()));
  record->signals.push_back(connect(window, "focus-out-event", on_focus, record.get()));
  record->signals.push_back(connect(window, "notify::scale-factor", on_scale, record.get()));
  record->signals.push_back(connect_after(window, "key-press-event", on_key_unhandled, record.get()));
  WindowRecord* out = record.get();
  windows_.emplace(label, std::move(record));
  return out;
}

void GtkRuntime::attach_content(WindowRecord& window, GtkWidget* content) {
  window.content = content;
  gtk_container_add(GTK_CONTAINER(window.window.get()), content);
  window.requested = fitted_inner_size(window.window.get(), content, window.requested, window.min_inner);
  // The window takes its first size from this request, so the content area gets the inner
  // size and the menu bar comes on top. The request is lowered to the minimum size after the
  // first allocation; otherwise the window could never shrink.
  gtk_widget_set_size_request(content, whole(window.requested.width), whole(window.requested.height));
  window.signals.push_back(connect(content, "size-allocate", on_content_allocated, &window));
}

void GtkRuntime::on_window_allocated(WindowRecord& window) {
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  const std::string label = window.label;
  if (!window.allocated) {
    window.allocated = true;
    // Not from inside the allocation: a new size request there would re-enter layout.
    (void)main_->post([self, label] {
      if (WindowRecord* w = self->find_window(label)) {
        auto min = w->min_inner.value_or(LogicalSize{});
        gtk_widget_set_size_request(w->content, w->min_inner ? whole(min.width) : -1,
                                    w->min_inner ? whole(min.height) : -1);
      }
    });
  }
  PhysicalSize size = physical_inner_size(window);
  if (size == window.last_size) return;
  window.last_size = size;
  // Handlers lay web views out again; that must not happen inside GTK's allocation pass.
  (void)main_->post([self, label] {
    WindowRecord* w = self->find_window(label);
    if (w == nullptr) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.size = self->physical_inner_size(*w);
    self->emit_window_event(label, event);
  });
}

PhysicalSize GtkRuntime::physical_inner_size(const WindowRecord& window) const {
  const int scale = gtk_widget_get_scale_factor(window.window.get());
  if (!window.allocated || window.content == nullptr)
    return {std::uint32_t(whole(window.requested.width) * scale), std::uint32_t(whole(window.requested.height) * scale)};
  return {std::uint32_t(gtk_widget_get_allocated_width(window.content) * scale),
          std::uint32_t(gtk_widget_get_allocated_height(window.content) * scale)};
}

void GtkRuntime::emit_window_event(const std::string& label, const WindowEvent& event) {
  WindowRecord* window = find_window(label);
  if (window == nullptr) return;
  // A copy: a handler may add handlers or close the window.
  std::vector<WindowEventHandler> handlers = window->handlers;
  for (auto& handler : handlers) guarded("window event handler", [&] { handler(event); });
}

void GtkRuntime::on_window_destroyed(const std::string& label) {
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  emit_window_event(label, event);
  std::vector<std::string> gone;
  for (auto& [webview_label, webview] : webviews_)
    if (webview->window_label == label) gone.push_back(webview_label);
  windows_.erase(label);
  // The web views go with the window; their own destroy handlers drop their records.
  for (auto& webview_label : gone) forget_listeners(webview_label);
}

WindowRecord* GtkRuntime::find_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// ---- Hooks -----------------------------------------------------------------------------------

bool GtkRuntime::has_window_impl(const std::string& label) {
  return on_main<bool>([&] { return find_window(label) != nullptr; }, false);
}

std::vector<std::string> GtkRuntime::window_labels_impl() {
  return on_main<std::vector<std::string>>(
      [&] {
        std::vector<std::string> labels;
        for (auto& [label, window] : windows_) labels.push_back(label);
        return labels;
      },
      {});
}

Result<void> GtkRuntime::build_window_impl(const WindowOptions& options) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        auto made = make_window(options.label, options.title, options.inner_size, options.min_inner_size);
        if (!made) return made.error();
        WindowRecord* window = made.value();
        attach_content(*window, gtk_layout_new(nullptr, nullptr));
        gtk_widget_show_all(window->window.get());
        return {};
      },
      loop_unavailable());
}

namespace {
Error no_window(const std::string& label) { return make_error("there is no window `" + label + "`"); }
}  // namespace

Result<double> GtkRuntime::window_scale_factor_impl(const std::string& label) {
  return on_main<Result<double>>(
      [&]() -> Result<double> {
        WindowRecord* window = find_window(label);
        if (window == nullptr) return no_window(label);
        return double(gtk_widget_get_scale_factor(window->window.get()));
      },
      loop_unavailable());
}

Result<PhysicalSize> GtkRuntime::window_inner_size_impl(const std::string& label) {
  return on_main<Result<PhysicalSize>>(
      [&]() -> Result<PhysicalSize> {
        WindowRecord* window = find_window(label);
        if (window == nullptr) return no_window(label);
        return physical_inner_size(*window);
      },
      loop_unavailable());
}

Result<void> GtkRuntime::window_set_focus_impl(const std::string& label) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WindowRecord* window = find_window(label);
        if (window == nullptr) return no_window(label);
        gtk_window_present(GTK_WINDOW(window->window.get()));
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::window_close_impl(const std::string& label) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        if (find_window(label) == nullptr) return no_window(label);
        // The same course as the close button: the request first, then the window goes.
        WindowEvent event;
        event.kind = WindowEvent::Kind::CloseRequested;
        emit_window_event(label, event);
        if (WindowRecord* window = find_window(label)) gtk_widget_destroy(window->window.get());
        return {};
      },
      loop_unavailable());
}

Result<void> GtkRuntime::window_on_event_impl(const std::string& label, WindowEventHandler handler) {
  return on_main<Result<void>>(
      [&]() -> Result<void> {
        WindowRecord* window = find_window(label);
        if (window == nullptr) return no_window(label);
        window->handlers.push_back(std::move(handler));
        return {};
      },
      loop_unavailable());
}

Result<std::string> GtkRuntime::window_title_impl(const std::string& label) {
  return on_main<Result<std::string>>(
      [&]() -> Result<std::string> {
        WindowRecord* window = find_window(label);
        if (window == nullptr) return no_window(label);
        const char* title = gtk_window_get_title(GTK_WINDOW(window->window.get()));
        return std::string(title != nullptr ? title : "");
      },
      loop_unavailable());
}

Result<bool> GtkRuntime::window_is_focused_impl(const std::string& label) {
  return on_main<Result<bool>>(
      [&]() -> Result<bool> {
        WindowRecord* window = find_window(label);
        if (window == nullptr) return no_window(label);
        return bool(gtk_window_is_active(GTK_WINDOW(window->window.get())));
      },
      loop_unavailable());
}

Result<bool> GtkRuntime::window_is_visible_impl(const std::string& label) {
  return on_main<Result<bool>>(
      [&]() -> Result<bool> {
        WindowRecord* window = find_window(label);
        if (window == nullptr) return no_window(label);
        return bool(gtk_widget_get_visible(window->window.get()));
      },
      loop_unavailable());
}

}  // namespace velmora::shell::gtk
