/*
 * Carries scripts and native calls to a web view's main thread and blocks the driver thread on a
 * promise until they finish. run_script posts a lambda through with_native, which starts WebKit's
 * asynchronous evaluation; the completion callback turns the JSCValue or GError into an Outcome
 * and fulfils the promise. eval and eval_async differ only in which WebKit call is made.
 * wait_until polls any condition, wait_for builds a page condition on top of eval, and with_view
 * and allocation run native code in the same posted-and-waited way.
 */
#include "webkit_page.h"

#include <webkit2/webkit2.h>

#include <future>
#include <memory>
#include <thread>

namespace velmora::test {

namespace {

struct Outcome {
  bool ok = false;
  std::string text;  // JSON on success, the error message otherwise
};
using Pending = std::shared_ptr<std::promise<Outcome>>;

// Takes ownership of both value and error and frees them. Undefined, a null value and any value
// jsc_value_to_json cannot encode all become the text "null", so the caller always has JSON text
// to parse.
Outcome outcome_of(JSCValue* value, GError* error) {
  if (error != nullptr) {
    Outcome out{false, error->message};
    g_error_free(error);
    return out;
  }
  std::string text = "null";
  if (value != nullptr && !jsc_value_is_undefined(value)) {
    if (gchar* json = jsc_value_to_json(value, 0)) {
      text = json;
      g_free(json);
    }
  }
  if (value != nullptr) g_object_unref(value);
  return {true, std::move(text)};
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Taking back the heap Pending releases the callback's share of the promise once it is
  // fulfilled. That share keeps the promise alive even after run_script has timed out and
  // returned.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  (*pending)->set_value(outcome_of(value, error));
}

// Same as on_evaluated, for the async-function call: the awaited value or the rejection arrives
// through the finish call.
void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  (*pending)->set_value(outcome_of(value, error));
}

nlohmann::json run_script(const shell::AppHandle& app, const std::string& label, const std::string& script,
                          bool async_body, std::chrono::milliseconds timeout) {
  auto webview = app.get_webview(label);
  if (!webview) throw ScriptError("no web view " + label);
  auto pending = std::make_shared<std::promise<Outcome>>();
  auto future = pending->get_future();
  // The lambda runs later on the main thread, so it holds its own copy of script. The -1 length
  // tells WebKit that the text is NUL-terminated.
  auto posted = webview->with_native([pending, script, async_body](void* native) {
    auto* view = WEBKIT_WEB_VIEW(native);
    // The C callback can carry only a raw pointer, so a heap copy of the shared_ptr travels with
    // it and is deleted in on_evaluated or on_called.
    auto* held = new Pending(pending);
    if (async_body)
      webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                     on_called, held);
    else
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated, held);
  });
  if (!posted) throw ScriptError(posted.error().message);
  // The wait bounds only this thread; a callback that arrives later still finds its promise
  // through its own share.
  if (future.wait_for(timeout) != std::future_status::ready) throw ScriptError("no answer from " + label + " in time");
  Outcome out;
  try {
    out = future.get();
  } catch (const std::future_error&) {
    throw ScriptError("web view " + label + " went before the script ran");
  }
  if (!out.ok) throw ScriptError(out.text);
  return nlohmann::json::parse(out.text);
}

}  // namespace

nlohmann::json eval(const shell::AppHandle& app, const std::string& label, const std::string& script,
                    std::chrono::milliseconds timeout) {
  return run_script(app, label, script, false, timeout);
}

nlohmann::json eval_async(const shell::AppHandle& app, const std::string& label, const std::string& body,
                          std::chrono::milliseconds timeout) {
  return run_script(app, label, body, true, timeout);
}

// The condition is checked before the clock, so a condition already met returns true even with a
// zero timeout. With the 60 s default and a quick condition, that is at most about 2400 checks 25
// ms apart.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(25ms);
  }
  return true;
}

::testing::AssertionResult wait_for(const shell::AppHandle& app, const std::string& label,
                                    const std::string& js_condition, std::chrono::milliseconds timeout) {
  // "!!(...)" turns any value into a boolean, so eval returns JSON true or false, and a truthy
  // value such as {} counts as met. The parentheses keep a comma expression whole.
  const std::string script = "!!(" + js_condition + ")";
  std::string seen;
  const bool met = wait_until(
      [&] {
        try {
          return eval(app, label, script, timeout) == true;
        } catch (const ScriptError& error) {
          // Only the latest error is kept, for the failure message.
          seen = error.what();
          return false;
        }
      },
      timeout);
  if (met) return ::testing::AssertionSuccess();
  try {
    // On failure, one more look with its own 5 s limit reports the address, title and ready state
    // as a JSON array. If that fails too, an earlier script error is kept, and the new error is
    // used only when there was none.
    seen = eval(app, label, "[location.href, document.title, document.readyState]", 5s).dump();
  } catch (const ScriptError& error) {
    if (seen.empty()) seen = error.what();
  }
  return ::testing::AssertionFailure()
         << "waited " << std::chrono::duration_cast<std::chrono::seconds>(timeout).count() << " s in " << label
         << " for " << js_condition << "; the page showed " << (seen.empty() ? "nothing" : seen)
         << " (address, title, state)";
}

void with_view(const shell::AppHandle& app, const std::string& label, std::function<void(void* view)> f,
               std::chrono::milliseconds timeout) {
  auto webview = app.get_webview(label);
  if (!webview) throw ScriptError("no web view " + label);
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // set_value follows f, so once the future is ready, f has finished on the main thread.
  auto posted = webview->with_native([done, f = std::move(f)](void* native) {
    f(native);
    done->set_value();
  });
  if (!posted) throw ScriptError(posted.error().message);
  if (future.wait_for(timeout) != std::future_status::ready) throw ScriptError("no answer from " + label + " in time");
  try {
    future.get();
  } catch (const std::future_error&) {
    throw ScriptError("web view " + label + " went before the call ran");
  }
}

Allocation allocation(const shell::AppHandle& app, const std::string& label) {
  auto out = std::make_shared<Allocation>();  // a late call after a timeout still has it
  with_view(app, label, [out](void* native) {
    GtkWidget* widget = GTK_WIDGET(native);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    *out = {a.x, a.y, a.width, a.height, gtk_widget_get_visible(widget) != FALSE};
  });
  return *out;
}

// The JSON encoding of a string is a double-quoted, escaped literal: the text a"b becomes "a\"b",
// with the quotes included.
std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace velmora::test
