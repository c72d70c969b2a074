#pragma once

// Small ownership helpers for GObject code: a strong reference, a signal connection that
// disconnects itself, and the exception boundary every GLib callback goes through.

#include <glib-object.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::shell::gtk {

// The text as UTF-8, each invalid byte replaced: GTK shows only UTF-8, and texts from outside
// (a server's error, a suggested file name) may carry other bytes.
inline std::string valid_utf8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Holds one strong reference. adopt() takes over a reference the caller already owns;
// share() adds one (sinking a floating reference, as GTK widgets start out floating).
template <class T>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* object) { return Ref(object); }
  static Ref share(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return Ref(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit Ref(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// One signal connection, disconnected when the guard goes. The owner keeps the instance alive
// for at least as long as the guard (declare the Ref before the guards).
class Connection {
 public:
  Connection() = default;
  Connection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
  Connection(Connection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      reset();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { reset(); }

  void reset() {
    if (instance_ != nullptr && id_ != 0 && g_signal_handler_is_connected(instance_, id_))
      g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

template <class Callback>
Connection connect(gpointer instance, const char* signal, Callback callback, gpointer data) {
  return Connection(instance, g_signal_connect(instance, signal, G_CALLBACK(callback), data));
}

// The handler runs after the class handler, and only when nothing before it took the event.
template <class Callback>
Connection connect_after(gpointer instance, const char* signal, Callback callback, gpointer data) {
  return Connection(instance, g_signal_connect_after(instance, signal, G_CALLBACK(callback), data));
}

// Runs f and keeps exceptions from crossing into C code; `where` names the callback in the
// warning. Returns fallback when f threw.
template <class R, class F>
R guarded(const char* where, R fallback, F&& f) noexcept {
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    g_warning("%s: %s", where, e.what());
  } catch (...) {
    g_warning("%s: unknown exception", where);
  }
  return fallback;
}

template <class F>
void guarded(const char* where, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    g_warning("%s: %s", where, e.what());
  } catch (...) {
    g_warning("%s: unknown exception", where);
  }
}

}  // namespace velmora::shell::gtk
