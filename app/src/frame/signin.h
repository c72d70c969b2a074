#pragma once

#include <string>

#include "platform/url/url.h"
#include "shell/shell.h"

namespace velmora::frame {

// Opens the one-shot loopback listener for a Google sign-in started in the instance web view
// `label`, and hands the start page to the default browser. Failures end it silently.
void start_signin(const shell::AppHandle& app, const std::string& label, const platform::url::Url& start_url);

}  // namespace velmora::frame
