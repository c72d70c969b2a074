#pragma once

// Reading and driving a page in a real WebKit web view from a test's driver thread. Each
// call is carried to the main thread through Webview::with_native and waited for, so none of
// these may be called on the main thread itself.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace velmora::test {

using namespace std::chrono_literals;

// How long a test waits for something that is to happen. Generous: on a busy two-core
// machine a page load under Xvfb can take many seconds, and a wait that is met returns at once.
// A wait for something that must not happen passes its own short timeout.
inline constexpr std::chrono::milliseconds kPatience = 60s;

// The script threw, the web view is missing, or no answer came in time.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Evaluates `script` in the page's main frame and gives back its completion value as JSON
// (null for undefined and for values JSON cannot hold).
nlohmann::json eval(const shell::AppHandle& app, const std::string& label, const std::string& script,
                    std::chrono::milliseconds timeout = kPatience);

// Runs `body` as the body of an async function in the page and gives back its awaited
// return value as JSON. A rejected promise is a ScriptError.
nlohmann::json eval_async(const shell::AppHandle& app, const std::string& label, const std::string& body,
                          std::chrono::milliseconds timeout = kPatience);

// Polls the JavaScript condition every 25 ms until it is truthy. False at the timeout, with a
// message that names the condition and what the page showed instead; a page that is not there
// yet or throws counts as not yet.
::testing::AssertionResult wait_for(const shell::AppHandle& app, const std::string& label, const std::string& js_condition,
              std::chrono::milliseconds timeout = kPatience);

// Polls a native condition every 25 ms; false at the timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);

// Runs f on the main thread with the native web view (a WebKitWebView*) and waits for it.
void with_view(const shell::AppHandle& app, const std::string& label, std::function<void(void* view)> f,
               std::chrono::milliseconds timeout = kPatience);

// Where GTK has put the web view's widget, in logical pixels of its window's content.
struct Allocation {
  int x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
};
Allocation allocation(const shell::AppHandle& app, const std::string& label);

// A JSON text as a JavaScript string literal, for building scripts.
std::string js_string(const std::string& text);

}  // namespace velmora::test
