// Google sign-in through the desktop's default browser, for real: GIO launches the recording
// browser, which plays the browser's part and sends the callback to the listener, and the
// instance web view lands on the magic-link page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_runner.h"
#include "frame/signin.h"
#include "loopback_server.h"
#include "recording_browser.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";

fs::path env_dir(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? fs::path(value) : fs::path();
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The browser's part, run by the recording browser with the address it was given: sends the
// callback as the instance's server would have it sent at the end of the sign-in, and keeps the
// listener's answer in HOME.
const char* kCallbackScript = R"PY(
import os, socket, sys, urllib.parse
home = os.environ['HOME']
query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(sys.argv[1]).query))
s = socket.create_connection(('127.0.0.1', int(query['app_port'])))
s.sendall(('GET /anmelden?token=%s&nonce=%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
           % (os.environ['VELMORA_TEST_TOKEN'], query['app_nonce'])).encode())
data = b''
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
open(home + '/answer.part', 'wb').write(data)
os.rename(home + '/answer.part', home + '/answer')
)PY";

std::string callback_command() {
  const fs::path script = env_dir("HOME") / "callback.py";
  write_file(script, kCallbackScript);
  ::setenv("VELMORA_TEST_TOKEN", kToken.c_str(), 1);
  return "exec python3 '" + script.string() + "' \"$1\"";
}

TEST(AppSignin, DefaultBrowserCompletesTheSignInAndTheInstanceOpensTheMagicLink) {
  LoopbackServer server({{"/", "<!doctype html><title>Start</title><p>Start"},
                         {"/magic.php", "<!doctype html><title>Magic</title><p>Angemeldet"}});
  const std::string id = "i0000abcd";
  write_file(config_dir() / "instances.json", R"({"instances": [{"id": ")" + id + R"(", "name": "Test", "address": ")" +
                                                  server.url("/") + R"("}], "active": ")" + id + R"("})");
  const fs::path answer = env_dir("HOME") / "answer";
  RecordingBrowser browser(callback_command());

  auto run = run_app([&](const shell::AppHandle& app) {
    const std::string label = "inst-" + id;
    ASSERT_TRUE(wait_for(app, label, "document.title === 'Start'"));

    auto start_url = platform::url::Url::parse(server.url("/api/auth/google/start.php?lang=de#oben"));
    ASSERT_TRUE(app.run_on_main_thread([app, label, start_url] { frame::start_signin(app, label, *start_url); }).ok());

    ASSERT_TRUE(wait_for(app, label, "document.title === 'Magic'")) << eval(app, label, "location.href");
    EXPECT_EQ(eval(app, label, "location.href"), server.url("/magic.php?token=" + kToken + "&app=1"));

    ASSERT_TRUE(wait_until([&] { return fs::exists(answer); }));
    EXPECT_TRUE(read_file(answer).starts_with("HTTP/1.1 200 OK\r\n")) << read_file(answer);
    EXPECT_NE(read_file(answer).find("<h1>Angemeldet</h1>"), std::string::npos);

    ASSERT_EQ(browser.uris().size(), 1u);
    const std::string opened = browser.uris()[0];
    const std::string prefix = server.url("/api/auth/google/start.php?lang=de&app_port=");
    EXPECT_TRUE(opened.starts_with(prefix)) << opened;
    EXPECT_TRUE(opened.ends_with("#oben")) << opened;
  });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

}  // namespace
}  // namespace velmora::test
