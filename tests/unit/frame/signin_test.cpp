// The sign-in listener over real sockets on 127.0.0.1, against the shell double. Each test owns
// its listener threads and a clock it can move, so the deadline is reached without waiting
// and every thread is joined before the test ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "frame/signin.h"
#include "shell_double.h"

namespace velmora::frame {
namespace {

using namespace std::chrono_literals;
using platform::url::Url;
using testing::ShellDouble;

const std::string kInstance = "inst-i0000abcd";
const std::string kStartUrl = "https://team.example/api/auth/google/start.php";
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpperToken = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

const std::string kOk =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
    "Connection: close\r\nContent-Length: 227\r\n\r\n"
    "<!doctype html><meta charset=utf-8><title>Velmora</title><body style=\"font:18px system-ui;max-width:30em;"
    "margin:15vh auto;padding:0 1em\"><h1>Angemeldet</h1><p>Du kannst dieses Fenster schlie\xC3\x9F"
    "en und zu Velmora zur\xC3\xBC"
    "ckgehen.</p>";
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
    "Connection: close\r\nContent-Length: 14\r\n\r\nNicht gefunden";

// ---- Client side -----------------------------------------------------------------------------

// A connection to the listener; an empty SocketFd when the port refuses it.
SocketFd connect_to(std::uint16_t port) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

void send_text(const SocketFd& fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything the listener sends until it closes the connection ("" for a close without an
// answer). Gives up after `limit`, so a listener that never closes fails the test instead of
// hanging it.
std::string read_to_end(const SocketFd& fd, std::chrono::milliseconds limit = 60s) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out + "<no close>";
    char buffer[1024];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string ask(std::uint16_t port, const std::string& request) {
  SocketFd fd = connect_to(port);
  if (!fd) return "<refused>";
  send_text(fd, request);
  return read_to_end(fd);
}

bool port_closed(std::uint16_t port) { return !connect_to(port); }

std::string callback(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// The socket inodes this process holds open.
std::set<std::string> open_sockets() {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:")) out.insert(target);
  }
  return out;
}

// ---- The listener's clock --------------------------------------------------------------------

// Real monotonic time plus an offset the test moves; counts the listener's readings so the test
// knows when the listener has gone past its first deadline test.
class TestClock {
 public:
  std::chrono::steady_clock::time_point now() {
    std::lock_guard lock(mutex_);
    ++readings_;
    changed_.notify_all();
    return std::chrono::steady_clock::now() + offset_;
  }
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard lock(mutex_);
    offset_ += by;
  }
  int readings() {
    std::lock_guard lock(mutex_);
    return readings_;
  }
  bool wait_for_readings(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return readings_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int readings_ = 0;
  std::chrono::steady_clock::duration offset_{};
};

// ---- Fixture ---------------------------------------------------------------------------------

struct Started {
  std::uint16_t port = 0;
  std::string nonce;
  std::string browser_url;
};

class SigninTest : public ::testing::Test {
 protected:
  SigninTest() {
    shell::AppSettings settings;
    settings.services = {shell::ServiceKind::Opener};
    shell_ = ShellDouble::make(std::move(settings));
    add_instance_view("main", kInstance);
  }
  ~SigninTest() override {
    // Listeners still waiting reach their deadline and end.
    clock_.advance(SIGNIN_TIMEOUT + 1s);
    join_all();
    shell_->end_loop();
  }

  shell::AppHandle app() { return shell_->handle(); }

  void add_instance_view(const std::string& window, const std::string& label) {
    ASSERT_TRUE(app().build_window({window, "Velmora", {1280, 840}}).ok());
    shell::WebviewOptions options;
    options.label = label;
    options.url = shell::WebviewUrl::external(kStartUrl);
    ASSERT_TRUE(app().get_window(window)->add_child(std::move(options), {68, 0}, {1212, 840}).ok());
  }

  SigninDeps deps() {
    SigninDeps d;
    d.now = [this] { return clock_.now(); };
    d.start_thread = [this](std::function<void()> body) {
      if (deferred_) {
        deferred_body_ = std::move(body);
      } else {
        threads_.emplace_back(std::move(body));
      }
      return true;
    };
    return d;
  }

  // Starts an attempt and reads its port and nonce from the URL handed to the browser.
  Started start(const std::string& start_url = kStartUrl, const std::string& label = kInstance) {
    auto url = Url::parse(start_url);
    EXPECT_TRUE(url.has_value()) << start_url;
    const auto before = shell_->opened_urls().size();
    start_signin_with(app(), label, *url, deps());
    Started s;
    const auto opened = shell_->opened_urls();
    if (opened.size() != before + 1) {
      ADD_FAILURE() << "no browser opened for " << start_url;
      return s;
    }
    s.browser_url = opened.back();
    auto browser = Url::parse(s.browser_url);
    for (const auto& [name, value] : platform::url::form_urlencoded_parse(browser->query().value_or(""))) {
      if (name == "app_port") s.port = static_cast<std::uint16_t>(std::stoi(value));
      if (name == "app_nonce") s.nonce = value;
    }
    return s;
  }

  // Waits for the listener threads to end (an accepted callback ends its listener).
  void join_all() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  std::string navigated(const std::string& label = kInstance) {
    auto view = shell_->webview(label);
    return view ? view->url : "<gone>";
  }
  bool main_focused() {
    auto main = shell_->window("main");
    return main && main->focused;
  }

  std::shared_ptr<ShellDouble> shell_;
  TestClock clock_;
  std::vector<std::thread> threads_;
  bool deferred_ = false;  // keep the next listener body for the test to start
  std::function<void()> deferred_body_;
};

// ---- Start -----------------------------------------------------------------------------------

TEST_F(SigninTest, BrowserGetsTheStartAddressWithPortAndNonceAndTheOriginDecidesTheMagicLink) {
  struct Case {
    std::string start_url;
    std::string browser_prefix;  // then "app_port=<port>&app_nonce=<nonce>" and browser_suffix
    std::string browser_suffix;
    std::string origin;
  } cases[] = {
      {kStartUrl, kStartUrl + "?", "", "https://team.example"},
      {"https://team.example:443/api/auth/google/start.php?lang=de&x=%C3%A4+b#oben",
       "https://team.example/api/auth/google/start.php?lang=de&x=%C3%A4+b&", "#oben", "https://team.example"},
      {"https://team.example:8443/api/auth/google/start.php?", "https://team.example:8443/api/auth/google/start.php?",
       "", "https://team.example:8443"},
      {"http://[::1]:8080/api/auth/google/start.php#x", "http://[::1]:8080/api/auth/google/start.php?", "#x",
       "http://[::1]:8080"},
      {"https://B\xC3\x9C"
       "CHER.example/api/auth/google/start.php",
       "https://xn--bcher-kva.example/api/auth/google/start.php?", "", "https://xn--bcher-kva.example"},
  };
  std::set<std::uint16_t> ports;
  std::set<std::string> nonces;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start_url);
    Started s = start(c.start_url);
    EXPECT_TRUE(std::regex_match(s.nonce, std::regex("[0-9a-f]{32}"))) << s.nonce;
    EXPECT_EQ(s.browser_url,
              c.browser_prefix + "app_port=" + std::to_string(s.port) + "&app_nonce=" + s.nonce + c.browser_suffix);
    ports.insert(s.port);
    nonces.insert(s.nonce);

    EXPECT_EQ(ask(s.port, callback("/anmelden?token=" + kToken + "&nonce=" + s.nonce)), kOk);
    join_all();
    EXPECT_EQ(navigated(), c.origin + "/magic.php?token=" + kToken + "&app=1");
  }
  EXPECT_EQ(ports.size(), std::size(cases));
  EXPECT_EQ(nonces.size(), std::size(cases));
  EXPECT_TRUE(main_focused());
}

TEST_F(SigninTest, NoThreadMeansNoBrowserAndTheSocketIsClosed) {
  const auto before = open_sockets();
  SigninDeps d = deps();
  d.start_thread = [](std::function<void()>) { return false; };
  start_signin_with(app(), kInstance, *Url::parse(kStartUrl), d);
  EXPECT_TRUE(shell_->opened_urls().empty());
  std::set<std::string> leaked;
  for (const auto& s : open_sockets())
    if (!before.count(s)) leaked.insert(s);
  EXPECT_TRUE(leaked.empty());
}

// ---- Requests --------------------------------------------------------------------------------

TEST_F(SigninTest, RefusedAndUnansweredRequestsLeaveTheListenerWaiting) {
  Started s = start();
  const std::string& n = s.nonce;
  std::string wrong = n;
  wrong[31] = wrong[31] == '0' ? '1' : '0';
  const std::string good = "token=" + kToken + "&nonce=" + n;

  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      // Not a GET request line, or a target that forms no URL: closed without an answer.
      {"POST /anmelden?" + good + " HTTP/1.1\r\n\r\n", ""},
      {"get /anmelden?" + good + " HTTP/1.1\r\n\r\n", ""},
      {"GET\t/anmelden?" + good + "\r\n", ""},
      {" GET /anmelden?" + good + "\r\n", ""},
      {"\r\nGET /anmelden?" + good + " HTTP/1.1\r\n\r\n", ""},
      {"GET :99999/anmelden?" + good + " HTTP/1.1\r\n\r\n", ""},
      // Other paths.
      {callback("/favicon.ico"), kNotFound},
      {callback(""), kNotFound},
      {callback("/anmelden/?" + good), kNotFound},
      {callback("/Anmelden?" + good), kNotFound},
      {callback("/anmelden\xFF?" + good), kNotFound},
      {callback("/anmelden%2F?" + good), kNotFound},
      // Nonce: missing, one character off, padded, the right one overridden by a later one.
      {callback("/anmelden?token=" + kToken), kNotFound},
      {callback("/anmelden?token=" + kToken + "&nonce=" + wrong), kNotFound},
      {callback("/anmelden?token=" + kToken + "&nonce=" + n + "+"), kNotFound},
      {callback("/anmelden?token=" + kToken + "&nonce=" + n.substr(0, 31)), kNotFound},
      {callback("/anmelden?token=" + kToken + "&nonce=" + n + "&nonce=" + wrong), kNotFound},
      {callback("/anmelden?token=" + kToken + "&nonce="), kNotFound},
      {callback("/anmelden?token=" + kToken + "&Nonce=" + n), kNotFound},
      // Token: missing, one short, one long, not hexadecimal, the right one overridden.
      {callback("/anmelden?nonce=" + n), kNotFound},
      {callback("/anmelden?token=" + kToken.substr(1) + "&nonce=" + n), kNotFound},
      {callback("/anmelden?token=" + kToken + "0&nonce=" + n), kNotFound},
      {callback("/anmelden?token=" + kToken.substr(1) + "g&nonce=" + n), kNotFound},
      {callback("/anmelden?token=" + kToken.substr(1) + "+&nonce=" + n), kNotFound},
      {callback("/anmelden?token=" + kToken + "&token=x&nonce=" + n), kNotFound},
  };
  // All at once: they wait in the backlog and are served one after the other.
  std::vector<SocketFd> connections;
  for (const auto& c : cases) {
    connections.push_back(connect_to(s.port));
    ASSERT_TRUE(connections.back());
    send_text(connections.back(), c.request);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(read_to_end(connections[i]), cases[i].answer) << cases[i].request;
  EXPECT_EQ(navigated(), kStartUrl);
  EXPECT_FALSE(main_focused());

  EXPECT_EQ(ask(s.port, callback("/anmelden?" + good)), kOk);
  join_all();
  EXPECT_EQ(navigated(), "https://team.example/magic.php?token=" + kToken + "&app=1");
}

TEST_F(SigninTest, AcceptedCallbacksInTheirDecodedForms) {
  // Every letter of the nonce as a percent sequence ("a" -> "%61").
  auto percent_encoded = [](const std::string& text) {
    std::string out;
    for (char ch : text) {
      if (ch >= 'a' && ch <= 'f')
        out += "%6" + std::string(1, static_cast<char>('1' + (ch - 'a')));
      else
        out += ch;
    }
    return out;
  };
  struct Case {
    std::function<std::string(const std::string& nonce)> request;
    std::string token;  // as forwarded
  } cases[] = {
      {[](const std::string& n) { return callback("/anmelden?token=" + kToken + "&nonce=" + n); }, kToken},
      {[](const std::string& n) { return callback("/anmelden?token=" + kUpperToken + "&nonce=" + n); }, kUpperToken},
      {[](const std::string& n) { return callback("/anmelden?nonce=" + n + "x&x=1&nonce=" + n + "&token=" + kToken); },
       kToken},
      {[&](const std::string& n) { return callback("/anmelden?token=" + kToken + "&%6Eonce=" + percent_encoded(n)); },
       kToken},
      {[](const std::string& n) {
         return callback("/a/b/../%2e%2E/./anmelden?nonce=" + n + "&token=" + kToken + "#x");
       },
       kToken},
      {[](const std::string& n) { return "GET /anmelden?token=" + kToken + "&nonce=" + n; }, kToken},
      {[](const std::string& n) { return "GET /anmelden?token=" + kToken + "&nonce=" + n + "\nHost: x\n\n"; }, kToken},
  };
  for (const auto& c : cases) {
    Started s = start();
    const std::string request = c.request(s.nonce);
    EXPECT_EQ(ask(s.port, request), kOk) << request;
    join_all();
    EXPECT_EQ(navigated(), "https://team.example/magic.php?token=" + c.token + "&app=1") << request;
    // The port closed with the accepted callback.
    EXPECT_TRUE(port_closed(s.port)) << request;
  }
}

// ---- Lifetime --------------------------------------------------------------------------------

TEST_F(SigninTest, SilentConnectionIsClosedAfterTheReadTimeoutAndTheNextOneIsServed) {
  Started s = start();
  SocketFd silent = connect_to(s.port);
  ASSERT_TRUE(silent);
  SocketFd next = connect_to(s.port);  // waits in the backlog while the silent one is served
  ASSERT_TRUE(next);
  send_text(next, callback("/anmelden?token=" + kToken + "&nonce=" + s.nonce));

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(silent), "");
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, CALLBACK_READ_TIMEOUT - 200ms);
  EXPECT_EQ(read_to_end(next), kOk);
  join_all();
  EXPECT_EQ(navigated(), "https://team.example/magic.php?token=" + kToken + "&app=1");
}

TEST_F(SigninTest, SecondCallbackFindsThePortClosed) {
  Started s = start();
  const std::string request = callback("/anmelden?token=" + kToken + "&nonce=" + s.nonce);
  EXPECT_EQ(ask(s.port, request), kOk);
  join_all();
  EXPECT_EQ(ask(s.port, request), "<refused>");
  EXPECT_EQ(shell_->webview(kInstance)->loads, 2);  // the first load and one navigation
}

TEST_F(SigninTest, TwoListenersSideBySideEachEndByThemselves) {
  Started first = start();
  Started second = start();
  ASSERT_NE(first.port, second.port);
  ASSERT_NE(first.nonce, second.nonce);

  EXPECT_EQ(ask(second.port, callback("/anmelden?token=" + kToken + "&nonce=" + first.nonce)), kNotFound);
  EXPECT_EQ(ask(first.port, callback("/anmelden?token=" + kToken + "&nonce=" + first.nonce)), kOk);
  threads_[0].join();
  EXPECT_TRUE(port_closed(first.port));

  EXPECT_EQ(ask(second.port, callback("/favicon.ico")), kNotFound);
  EXPECT_EQ(ask(second.port, callback("/anmelden?token=" + kUpperToken + "&nonce=" + second.nonce)), kOk);
  join_all();
  EXPECT_EQ(navigated(), "https://team.example/magic.php?token=" + kUpperToken + "&app=1");
}

TEST_F(SigninTest, DeadlineClosesThePortButAConnectionAcceptedBeforeItIsServed) {
  // Without a callback: the listener ends once its clock passes the deadline.
  Started idle = start();
  EXPECT_EQ(ask(idle.port, callback("/favicon.ico")), kNotFound);
  clock_.advance(SIGNIN_TIMEOUT - 1s);
  EXPECT_EQ(ask(idle.port, callback("/favicon.ico")), kNotFound);
  clock_.advance(1s);
  join_all();
  EXPECT_TRUE(port_closed(idle.port));
  EXPECT_EQ(navigated(), kStartUrl);

  // A connection that the listener is serving when the deadline passes is served to its end,
  // and no further one is accepted. The listener starts only once the connections wait, so its
  // first accept takes the first of them.
  deferred_ = true;
  Started late = start();
  deferred_ = false;
  SocketFd serving = connect_to(late.port);
  SocketFd queued = connect_to(late.port);
  ASSERT_TRUE(serving && queued);
  const int readings = clock_.readings();
  threads_.emplace_back(std::move(deferred_body_));
  ASSERT_TRUE(clock_.wait_for_readings(readings + 2));  // the deadline is set and tested once
  clock_.advance(SIGNIN_TIMEOUT + 1s);
  send_text(serving, callback("/anmelden?token=" + kToken + "&nonce=" + late.nonce + "x"));
  EXPECT_EQ(read_to_end(serving), kNotFound);
  join_all();
  EXPECT_TRUE(port_closed(late.port));
  EXPECT_EQ(read_to_end(queued).find("HTTP"), std::string::npos);
}

// ---- Effects ---------------------------------------------------------------------------------

TEST_F(SigninTest, AcceptedCallbackNavigatesAndFocusesOnlyWhatStillExists) {
  add_instance_view("other", "inst-i0000ffff");
  struct Case {
    std::string name;
    std::string label;
    std::string start_url;
    std::function<void()> before_callback;
    bool navigates;
    bool focuses;
  } cases[] = {
      {"web view in main", kInstance, kStartUrl, [] {}, true, true},
      {"navigation fails, main still comes to the front", kInstance, kStartUrl, [&] { shell_->fail("navigate"); }, true,
       true},
      {"web view removed meanwhile", kInstance, kStartUrl, [&] { (void)app().get_webview(kInstance)->close(); }, false,
       false},
      {"opaque origin gives no address", "inst-i0000ffff", "file:///api/auth/google/start.php", [] {}, false, false},
      {"no window main", "inst-i0000ffff", kStartUrl, [&] { (void)app().get_window("main")->close(); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started s = start(c.start_url, c.label);
    c.before_callback();
    shell_->clear_log();
    EXPECT_EQ(ask(s.port, callback("/anmelden?token=" + kToken + "&nonce=" + s.nonce)), kOk);
    join_all();
    EXPECT_TRUE(port_closed(s.port));
    auto log = shell_->log();
    auto has = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_EQ(has("navigate " + c.label + " https://team.example/magic.php?token=" + kToken + "&app=1"), c.navigates);
    EXPECT_EQ(has("set_focus main"), c.focuses);
    shell_->clear_failures();
  }
}

}  // namespace
}  // namespace velmora::frame
