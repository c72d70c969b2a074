// What the pages of an instance may do with navigations and windows, in real WebKit: the
// instance is a loopback server, and the desktop's default browser is a script that records
// each URL it is handed (tests/support/recording_browser.h).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_runner.h"
#include "frame/viewer.h"
#include "loopback_server.h"
#include "platform/url/url.h"
#include "recording_browser.h"
#include "screen.h"

namespace velmora::test {
namespace {

// The instance's home page. Every click is recorded as [link id, whether it was cancelled],
// seen after the frame's script, which listens in the capture phase.
const char* kHome = R"HTML(<!doctype html><meta charset="utf-8"><title>Team</title>
<a id="lower" href="/doc?x=1" target="_blank">lower</a>
<a id="upper" href="doc?x=2#top" target="_BLANK">upper</a>
<a id="mixed" href="/doc?x=3" target="_Blank"><span id="inner">mixed</span></a>
<a id="self" href="/doc?x=4">self</a>
<a id="other" href="OTHER/o?q=1" target="_blank">other</a>
<a id="mail" href="mailto:someone@example.com">mail</a>
<a id="tel" href="tel:+491234">tel</a>
<a id="again" href="/?in=viewer" target="_blank">again</a>
<footer class="app-footer"><span>© Team</span></footer>
<iframe id="frame" src="/frame.html"></iframe>
<script>
  window.marker = 'home';
  window.clicks = [];
  document.addEventListener('click', (e) => {
    const a = e.target.closest('a');
    clicks.push([a ? a.id : '', e.defaultPrevented]);
  });
</script>)HTML";

std::map<std::string, std::string> pages(const std::string& other_origin) {
  std::string home = kHome;
  home.replace(home.find("OTHER"), 5, other_origin);
  return {
      {"/", home},
      {"/doc", "<!doctype html><title>doc</title>"},
      {"/frame.html", "<!doctype html><title>frame</title><p>frame"},
      {"/api/auth/google/start.php", "<!doctype html><title>start</title>"},
      {"/magic.php", "<!doctype html><title>magic</title>"},
      {"/plain", "<!doctype html><meta charset=\"utf-8\"><title>plain</title><footer><span>© Team</span></footer>"},
      {"/marked", "<!doctype html><meta charset=\"utf-8\"><title>marked</title>"
                  "<div class=\"app-footer\"><span data-app-version=\"7\">© Team <b>x</b></span></div>"},
  };
}

// The page answers after its timers have run, so a navigation it scheduled before has been put
// to the native hooks by then: the page's messages reach the native side in order.
void round_trip(const shell::AppHandle& app, const std::string& label) {
  eval_async(app, label, "await new Promise((r) => setTimeout(r, 50)); return true;");
}

bool has(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::vector<std::string> requests_with(const LoopbackServer& server, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& r : server.requests())
    if (r.find(part) != std::string::npos) out.push_back(r);
  return out;
}

// The browser's last step of a sign-in: the callback to the listener on 127.0.0.1. Gives back
// the listener's answer.
std::string send_callback(const std::string& opened_url, const std::string& token) {
  auto url = platform::url::Url::parse(opened_url);
  if (!url) return "";
  std::string port, nonce;
  for (const auto& [name, value] : platform::url::form_urlencoded_parse(url->query().value_or(""))) {
    if (name == "app_port") port = value;
    if (name == "app_nonce") nonce = value;
  }
  if (port.empty()) return "";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(std::uint16_t(std::stoi(port)));
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /anmelden?token=" + token + "&nonce=" + nonce + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, std::size_t(n));
  }
  close(fd);
  return answer;
}

// Whether the listener whose port the opened address names still takes connections.
bool listener_open(const std::string& opened_url) {
  auto url = platform::url::Url::parse(opened_url);
  if (!url) return false;
  for (const auto& [name, value] : platform::url::form_urlencoded_parse(url->query().value_or(""))) {
    if (name != "app_port") continue;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(std::stoi(value)));
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);  // the listener reads nothing and goes on waiting
    return open;
  }
  return false;
}

// What the viewer windows show, by number ("viewer-0" first).
std::vector<std::string> viewer_urls(const shell::AppHandle& app) {
  std::vector<std::string> urls;
  for (std::uint32_t n = 0; auto viewer = app.get_webview(frame::viewer_label(n)); ++n) {
    auto url = viewer->url();
    urls.push_back(url ? url.value() : "");
  }
  return urls;
}

// Waits until the viewer windows show exactly these addresses; gives back what they show.
std::vector<std::string> wait_for_viewers(const shell::AppHandle& app, const std::vector<std::string>& expected) {
  wait_until([&] { return viewer_urls(app) == expected; });
  return viewer_urls(app);
}

struct Fixture {
  LoopbackServer other{std::map<std::string, std::string>{}};
  // The same loopback server under another host name is another site.
  LoopbackServer server{pages("http://localhost:" + std::to_string(other.port()))};
  RecordingBrowser browser;
  std::string label = store_one_instance(server.url("/"));

  // For ASSERT_TRUE at the test's own level, so a page that never came stops the test there; the
  // failure says what was waited for and what the page showed instead.
  ::testing::AssertionResult wait_for_home(const shell::AppHandle& app) const {
    auto home = wait_for_page(app, label, "window.marker === 'home' && document.readyState === 'complete'");
    if (home) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << home.report;
  }

  // Adds `count` frames to the page, frame i at the address that the script expression `src`
  // gives for it, then one more frame that loads only once the engine has had their decisions,
  // and waits for that one to be requested.
  bool flood_with_frames(const shell::AppHandle& app, int count, const std::string& src) const {
    eval(app, label,
         "for (let i = 0; i < " + std::to_string(count) + "; i++) {"
         "  const frame = document.createElement('iframe');"
         "  frame.src = " + src + ";"
         "  document.body.appendChild(frame);"
         "} true");
    eval(app, label,
         "const after = document.createElement('iframe'); after.src = '/frame.html?after=flood';"
         "document.body.appendChild(after); true");
    return wait_until([&] { return !requests_with(server, "after=flood").empty(); });
  }
};

void expect_ran(const AppRun& run) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0) << run.errors;
}

// Plain clicks on same-site links with target "_blank", in any letter case, become marked
// navigations that open viewer windows; the page stays. Clicks with a modifier or another
// button are left to the web view, whose window request opens a viewer too; links to other
// origins are not marked and go to the browser.
TEST(AppNavigation, NewTabLinksOnTheSameSiteOpenViewerWindowsAndThePageStays) {
  Fixture f;
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(f.wait_for_home(app));
    for (const char* id : {"lower", "upper", "inner"}) {
      eval(app, f.label, std::string("document.getElementById('") + id + "').click(); true");
      round_trip(app, f.label);
    }
    const char* modified[] = {"{ctrlKey: true}", "{shiftKey: true}", "{metaKey: true}", "{button: 1}"};
    for (const char* init : modified) {
      eval(app, f.label,
           std::string("document.getElementById('lower').dispatchEvent(new MouseEvent('click', Object.assign("
                       "{bubbles: true, cancelable: true}, ") +
               init + "))); true");
      round_trip(app, f.label);
    }
    eval(app, f.label,
         "document.getElementById('lower').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, "
         "altKey: true})); true");
    round_trip(app, f.label);
    eval(app, f.label, "document.getElementById('other').click(); true");
    ASSERT_TRUE(f.browser.wait_for(1));

    // Each click opened a viewer window with exactly the link's address: the marked ones
    // through the navigation hook, the others as the web view's own window requests.
    const std::string doc1 = f.server.url("/doc?x=1");
    EXPECT_EQ(wait_for_viewers(app, {doc1, f.server.url("/doc?x=2#top"), f.server.url("/doc?x=3"), doc1, doc1, doc1,
                                     doc1, doc1}),
              (std::vector<std::string>{doc1, f.server.url("/doc?x=2#top"), f.server.url("/doc?x=3"), doc1, doc1, doc1,
                                        doc1, doc1}));
    ASSERT_TRUE(wait_for(app, "viewer-1", "document.title === 'doc'"));

    EXPECT_EQ(eval(app, f.label, "window.clicks"), (nlohmann::json::array({
                                                       {"lower", true},
                                                       {"upper", true},
                                                       {"mixed", true},
                                                       {"lower", false},  // Ctrl
                                                       {"lower", false},  // Shift
                                                       {"lower", false},  // Meta
                                                       {"lower", false},  // another button
                                                       {"lower", true},   // Alt is not looked at
                                                       {"other", false},
                                                   })));
    EXPECT_EQ(eval(app, f.label, "window.marker + ' ' + location.pathname"), "home /");
    // The marked addresses never load in the instance's web view.
    EXPECT_EQ(requests_with(f.server, "app_window"), std::vector<std::string>{});
    EXPECT_EQ(f.browser.uris(), std::vector<std::string>{"http://localhost:" + std::to_string(f.other.port()) +
                                                         "/o?q=1"});
  }, std::chrono::seconds(150), unlimited_pace());
  expect_ran(run);
}

// Window requests: the instance's own server opens in a viewer window, any other site goes to
// the browser, schemes that are no web or mail address open nothing; the page's own request
// is always refused, so no window of the engine's opens.
TEST(AppNavigation, WindowRequestsOpenViewersForTheSiteAndTheBrowserForOthers) {
  Fixture f;
  const std::string other = "http://localhost:" + std::to_string(f.other.port());
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(f.wait_for_home(app));
    eval(app, f.label, "window.opened = [window.open('/doc?w=1')]; true");
    eval(app, f.label, "opened.push(window.open('file:///etc/passwd')); true");
    eval(app, f.label, "opened.push(window.open(" + js_string(other + "/w?a=1&b=%20") + ")); true");
    ASSERT_TRUE(f.browser.wait_for(1));
    eval(app, f.label, "opened.push(window.open('mailto:someone@example.com?subject=Hallo%20Welt')); true");
    ASSERT_TRUE(f.browser.wait_for(2));

    EXPECT_EQ(f.browser.uris(),
              (std::vector<std::string>{other + "/w?a=1&b=%20", "mailto:someone@example.com?subject=Hallo%20Welt"}));
    EXPECT_EQ(eval(app, f.label, "opened.map((w) => w === null)"), nlohmann::json::array({true, true, true, true}));
    EXPECT_FALSE(app.get_window("popup-0").has_value());
    EXPECT_EQ(wait_for_viewers(app, {f.server.url("/doc?w=1")}), std::vector<std::string>{f.server.url("/doc?w=1")});
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'doc'"));
    EXPECT_EQ(eval(app, f.label, "window.marker"), "home");
  }, std::chrono::seconds(150), unlimited_pace());
  expect_ran(run);
}

// Marked navigations of the page and of its frames open viewer windows without the marker and
// are cancelled, whatever their scheme; an app_window pair with another value is an ordinary
// navigation.
TEST(AppNavigation, MarkedNavigationsOfPageAndFramesOpenViewersWithoutTheMarker) {
  Fixture f;
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(f.wait_for_home(app));
    const char* marked[] = {
        "/doc?a=1&app_window=1&b=x%20y", "/doc?app_window=1",       "/doc?app_window=1&app_window=0",
        "/doc?flag&app_window=1",        "/doc?app_window=1#part",  "file:///etc/passwd?app_window=1",
        "velmora://localhost/index.html?app_window=1",
    };
    for (const char* target : marked) {
      eval(app, f.label, "location.href = " + js_string(target) + "; true");
      round_trip(app, f.label);
    }
    eval(app, f.label, "document.getElementById('frame').contentWindow.location.href = '/doc?app_window=1&in=frame'; true");
    round_trip(app, f.label);
    EXPECT_EQ(eval(app, f.label, "window.marker + ' ' + location.href"), "home " + f.server.url("/"));
    EXPECT_EQ(eval(app, f.label, "document.getElementById('frame').contentWindow.location.pathname"), "/frame.html");
    // The viewers show the addresses without the marker; a local or app address opens nothing.
    const std::vector<std::string> stripped = {
        f.server.url("/doc?a=1&b=x+y"), f.server.url("/doc"),      f.server.url("/doc"),
        f.server.url("/doc?flag="),     f.server.url("/doc#part"), f.server.url("/doc?in=frame"),
    };
    EXPECT_EQ(wait_for_viewers(app, stripped), stripped);

    eval(app, f.label, "location.href = '/doc?app_window=2'; true");
    ASSERT_TRUE(wait_for(app, f.label, "document.title === 'doc'"));
    EXPECT_TRUE(has(f.server.requests(), "/doc?app_window=2"));
    EXPECT_EQ(requests_with(f.server, "app_window=1"), std::vector<std::string>{});
    EXPECT_EQ(viewer_urls(app).size(), stripped.size());
    EXPECT_TRUE(f.browser.uris().empty());
  }, std::chrono::seconds(150), unlimited_pace());
  expect_ran(run);
}

// A page that loops window requests and marked navigations, without a click, for its own
// server and for other sites, opens one viewer window and starts the browser once per
// interval; everything over that is refused and opens nothing.
TEST(AppNavigation, PageFloodsOpenOneViewerAndStartTheBrowserOncePerSecond) {
  Fixture f;
  ManualClock clock;
  const std::string other = "http://localhost:" + std::to_string(f.other.port());
  auto run = run_app(
      [&](const shell::AppHandle& app) {
        f.wait_for_home(app);
        // The engine asks for each window while the script runs.
        eval(app, f.label,
             "window.opened = []; for (let i = 0; i < 20; i++) {"
             "  opened.push(window.open('/doc?n=' + i), window.open(" + js_string(other + "/o?n=") + " + i));"
             "} true");
        ASSERT_TRUE(f.flood_with_frames(app, 10, "(i % 2 ? 'https://evil.example/x' : '/doc') + '?app_window=1&m=' + i"));
        ASSERT_TRUE(f.browser.wait_for(1));
        round_trip(app, f.label);
        EXPECT_EQ(viewer_urls(app), std::vector<std::string>{f.server.url("/doc?n=0")});
        EXPECT_EQ(eval(app, f.label, "opened.every((w) => w === null)"), true);

        // One interval later the page has its next turn, one of each.
        clock.advance(frame::PAGE_ACTION_INTERVAL);
        eval(app, f.label,
             "for (let i = 0; i < 5; i++) { window.open('/doc?n=next' + i); window.open(" +
                 js_string(other + "/o?n=next") + " + i); } true");
        ASSERT_TRUE(f.browser.wait_for(2));
        round_trip(app, f.label);
        EXPECT_EQ(f.browser.uris(), (std::vector<std::string>{other + "/o?n=0", other + "/o?n=next0"}));
        const std::vector<std::string> two = {f.server.url("/doc?n=0"), f.server.url("/doc?n=next0")};
        EXPECT_EQ(wait_for_viewers(app, two), two);

        // A marked navigation for another site is a viewer request as well, and just as limited.
        clock.advance(frame::PAGE_ACTION_INTERVAL);
        eval(app, f.label,
             "for (let i = 0; i < 5; i++) {"
             "  const frame = document.createElement('iframe');"
             "  frame.src = 'https://evil.example/z?app_window=1&k=' + i;"
             "  document.body.appendChild(frame);"
             "} true");
        const std::vector<std::string> three = {two[0], two[1], "https://evil.example/z?k=0"};
        EXPECT_EQ(wait_for_viewers(app, three), three);
        eval(app, f.label,
             "const last = document.createElement('iframe'); last.src = '/frame.html?after=evil';"
             "document.body.appendChild(last); true");
        ASSERT_TRUE(wait_until([&] { return !requests_with(f.server, "after=evil").empty(); }));
        round_trip(app, f.label);
        EXPECT_EQ(viewer_urls(app), three);
        EXPECT_EQ(eval(app, f.label, "window.marker"), "home");
        EXPECT_EQ(requests_with(f.server, "app_window"), std::vector<std::string>{});
      },
      std::chrono::seconds(150), clock.clock());
  expect_ran(run);
}

// No more than twenty viewer windows are open at once, however slowly a page asks for them:
// the requests over that open nothing, and a closed viewer makes room for the next one.
TEST(AppNavigation, NoMoreThanTwentyViewerWindowsAreOpenAtOnce) {
  Fixture f;
  ManualClock clock;
  auto run = run_app(
      [&](const shell::AppHandle& app) {
        f.wait_for_home(app);
        std::vector<std::string> shown;
        for (int i = 0; i < 25; ++i) {
          clock.advance(frame::PAGE_ACTION_INTERVAL);
          eval(app, f.label, "window.open('/doc?n=" + std::to_string(i) + "'); true");
          if (i < 20) shown.push_back(f.server.url("/doc?n=" + std::to_string(i)));
        }
        EXPECT_EQ(wait_for_viewers(app, shown), shown);
        EXPECT_FALSE(app.get_window(frame::viewer_label(20)).has_value());

        ASSERT_TRUE(app.get_window(frame::viewer_label(5))->close().ok());
        ASSERT_TRUE(wait_until([&] { return !app.get_window(frame::viewer_label(5)).has_value(); }));
        clock.advance(frame::PAGE_ACTION_INTERVAL);
        eval(app, f.label, "window.open('/doc?n=again'); true");
        ASSERT_TRUE(wait_for(app, frame::viewer_label(20), "document.title === 'doc'"));
        EXPECT_EQ(eval(app, frame::viewer_label(20), "location.href"), f.server.url("/doc?n=again"));
        clock.advance(frame::PAGE_ACTION_INTERVAL);
        eval(app, f.label, "window.open('/doc?n=over'); true");
        EXPECT_FALSE(app.get_window(frame::viewer_label(21)).has_value());
        EXPECT_TRUE(f.browser.uris().empty());
      },
      std::chrono::seconds(150), clock.clock());
  expect_ran(run);
}

// The Google sign-in start page goes to the browser, with the listener's port and nonce, only on
// the instance's own host and port and only without a "link" pair; otherwise it loads in place.
TEST(AppNavigation, SignInStartPageIsDivertedOnlyOnTheInstancesHostAndPort) {
  Fixture f;
  LoopbackServer other_port(std::map<std::string, std::string>{
      {"/api/auth/google/start.php", "<!doctype html><title>start</title>"}});
  const std::string start = "/api/auth/google/start.php";
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(f.wait_for_home(app));
    eval(app, f.label, "location.href = " + js_string(start + "?next=%2F") + "; true");
    ASSERT_TRUE(f.browser.wait_for(1));
    const std::string opened = f.browser.uris()[0];
    EXPECT_TRUE(opened.starts_with(f.server.url(start + "?next=%2F&app_port="))) << opened;
    EXPECT_NE(opened.find("&app_nonce="), std::string::npos) << opened;
    EXPECT_EQ(eval(app, f.label, "window.marker"), "home");
    EXPECT_EQ(requests_with(f.server, start), std::vector<std::string>{});

    struct Case {
      std::string address;
      const LoopbackServer* server;
      std::string request;
    } proceeding[] = {
        {f.server.url(start + "?link=1"), &f.server, start + "?link=1"},
        {"http://localhost:" + std::to_string(f.server.port()) + start, &f.server, start},
        {other_port.url(start), &other_port, start},
    };
    for (const Case& c : proceeding) {
      SCOPED_TRACE(c.address);
      eval(app, f.label, "location.href = " + js_string(c.address) + "; true");
      ASSERT_TRUE(wait_for(app, f.label, "location.href === " + js_string(c.address) + " && document.title === 'start'"));
      EXPECT_TRUE(has(c.server->requests(), c.request));
    }
    EXPECT_EQ(requests_with(f.server, start), (std::vector<std::string>{start + "?link=1", start}));
    EXPECT_EQ(f.browser.uris().size(), 1u);

    // The listener was started for this web view: the callback brings it to the magic link.
    const std::string token(64, 'a');
    EXPECT_TRUE(send_callback(opened, token).starts_with("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(wait_for(app, f.label, "document.title === 'magic'"));
    EXPECT_EQ(eval(app, f.label, "location.href"), f.server.url("/magic.php?token=" + token + "&app=1"));
  });
  expect_ran(run);
}

// A page that floods its sign-in start from frames, without a click, starts the browser once
// per interval at most and keeps one listener: the next start, a second later, closes the
// listener before it, and only the newest one completes the sign-in.
TEST(AppNavigation, SignInFloodStartsTheBrowserOncePerSecondWithOneListener) {
  Fixture f;
  ManualClock clock;
  const std::string start = "/api/auth/google/start.php";
  auto run = run_app(
      [&](const shell::AppHandle& app) {
        f.wait_for_home(app);
        ASSERT_TRUE(f.flood_with_frames(app, 50, "'" + start + "?n=' + i"));
        ASSERT_TRUE(f.browser.wait_for(1));
        round_trip(app, f.label);

        clock.advance(frame::PAGE_ACTION_INTERVAL);
        eval(app, f.label, "location.href = '" + start + "?n=last'; true");
        ASSERT_TRUE(f.browser.wait_for(2));
        round_trip(app, f.label);
        const auto uris = f.browser.uris();
        ASSERT_EQ(uris.size(), 2u) << ::testing::PrintToString(uris);
        EXPECT_TRUE(uris[0].starts_with(f.server.url(start + "?n=0&app_port="))) << uris[0];
        EXPECT_TRUE(uris[1].starts_with(f.server.url(start + "?n=last&app_port="))) << uris[1];

        const std::string token(64, 'b');
        EXPECT_TRUE(wait_until([&] { return !listener_open(uris[0]); })) << "the first listener still waits";
        EXPECT_EQ(send_callback(uris[0], token), "");
        EXPECT_TRUE(send_callback(uris[1], token).starts_with("HTTP/1.1 200 OK\r\n"));
        ASSERT_TRUE(wait_for(app, f.label, "document.title === 'magic'"));
        EXPECT_EQ(requests_with(f.server, start), std::vector<std::string>{});
      },
      std::chrono::seconds(150), clock.clock());
  expect_ran(run);
}

// Frames of the page that load the start path under any scheme but http and https start no
// sign-in: nothing is handed to the desktop (whose handler for those schemes is the recording
// browser too), and the frames load as any frame does. A start page on http afterwards is the
// only address the desktop sees.
TEST(AppNavigation, SignInStartPageOnOtherSchemesStartsNothing) {
  Fixture f;
  const std::string host_and_port = "127.0.0.1:" + std::to_string(f.server.port());
  auto run = run_app([&](const shell::AppHandle& app) {
    f.wait_for_home(app);
    eval(app, f.label,
         "for (const scheme of ['smb', 'ftp', 'ssh', 'ws', 'wss', 'x-test']) {"
         "  const frame = document.createElement('iframe');"
         "  frame.src = scheme + '://" + host_and_port + "/api/auth/google/start.php?x=1';"
         "  document.body.appendChild(frame);"
         "} true");
    round_trip(app, f.label);
    eval(app, f.label, "location.href = '/api/auth/google/start.php?after=1'; true");
    ASSERT_TRUE(f.browser.wait_for(1));
    round_trip(app, f.label);
    const auto uris = f.browser.uris();
    ASSERT_EQ(uris.size(), 1u) << ::testing::PrintToString(uris);
    EXPECT_TRUE(uris[0].starts_with(f.server.url("/api/auth/google/start.php?after=1&app_port="))) << uris[0];
    EXPECT_EQ(eval(app, f.label, "window.marker"), "home");
  });
  expect_ran(run);
}

// The footer script adds the app's version and platform once, to the web application's footer
// only; a page with a marked footer, or without one, keeps its text.
TEST(AppNavigation, FooterGetsTheVersionOnceAndOtherPagesAreLeftAlone) {
  Fixture f;
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(f.wait_for_home(app));
    const std::string footer = "document.querySelector('.app-footer span')";
    EXPECT_EQ(eval(app, f.label, footer + ".textContent"), "© Team · App 0.4.4 (Linux)");
    EXPECT_EQ(eval(app, f.label, footer + ".dataset.appVersion"), "1");
    eval(app, f.label, "document.dispatchEvent(new Event('DOMContentLoaded')); true");
    EXPECT_EQ(eval(app, f.label, footer + ".textContent"), "© Team · App 0.4.4 (Linux)");

    // Each new document of the main frame gets the scripts again.
    eval(app, f.label, "location.href = '/plain'; true");
    ASSERT_TRUE(wait_for(app, f.label, "document.title === 'plain' && document.readyState === 'complete'"));
    EXPECT_EQ(eval(app, f.label, "document.body.innerHTML"), "<footer><span>© Team</span></footer>");
    eval(app, f.label, "location.href = '/marked'; true");
    ASSERT_TRUE(wait_for(app, f.label, "document.title === 'marked' && document.readyState === 'complete'"));
    EXPECT_EQ(eval(app, f.label, "document.querySelector('.app-footer').innerHTML"),
              "<span data-app-version=\"7\">© Team <b>x</b></span>");
  });
  expect_ran(run);
}

// A viewer window gets both page scripts, and its navigations proceed: its footer carries the
// version, and a new-tab link in a viewer page navigates the viewer itself, marker and all.
TEST(AppNavigation, ViewerPagesGetBothScriptsAndFollowTheirOwnMarkedLinks) {
  Fixture f;
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(f.wait_for_home(app));
    eval(app, f.label, "document.getElementById('again').click(); true");
    ASSERT_TRUE(wait_for(app, "viewer-0", "window.marker === 'home' && document.readyState === 'complete'"));
    EXPECT_EQ(eval(app, "viewer-0", "location.href"), f.server.url("/?in=viewer"));
    EXPECT_EQ(eval(app, "viewer-0", "document.querySelector('.app-footer span').textContent"),
              "© Team · App 0.4.4 (Linux)");

    eval(app, "viewer-0", "document.getElementById('lower').click(); true");
    ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'doc'"));
    EXPECT_EQ(eval(app, "viewer-0", "location.href"), f.server.url("/doc?x=1&app_window=1"));
    EXPECT_EQ(viewer_urls(app).size(), 1u);
    EXPECT_EQ(eval(app, f.label, "window.marker + ' ' + location.href"), "home " + f.server.url("/"));
  });
  expect_ran(run);
}

// A main-frame navigation to a mail or phone address, which the engine cannot show, goes to the
// desktop's handler for it once, from a plain link or a script, in an instance page and in a
// viewer; the page stays. Other unshowable addresses, and a frame's, open nothing. A real load
// error still shows the engine's error page.
TEST(AppNavigation, MailAndPhoneAddressesGoToTheirHandlerOnceAndThePageStays) {
  Fixture f;
  int closed_port;
  {
    LoopbackServer gone(std::map<std::string, std::string>{});
    closed_port = gone.port();
  }
  auto run = run_app([&](const shell::AppHandle& app) {
    ASSERT_TRUE(f.wait_for_home(app));
    eval(app, f.label, "document.getElementById('again').click(); true");
    ASSERT_TRUE(wait_for(app, "viewer-0", "window.marker === 'home' && document.readyState === 'complete'"));

    // Each step waits for its address, so the order of the record is the order of the steps.
    struct Step {
      std::string label;
      std::string script;
      std::string opened;  // empty: nothing opens
    };
    const std::string viewer = "viewer-0";
    const Step steps[] = {
        {f.label, "document.getElementById('mail').click()", "mailto:someone@example.com"},
        {f.label, "document.getElementById('tel').click()", "tel:+491234"},
        {f.label, "location.href = 'mailto:a@team.example?subject=Hallo%20Welt'",
         "mailto:a@team.example?subject=Hallo%20Welt"},
        {f.label, "location.href = 'nosuch:abc'", ""},
        {f.label, "document.getElementById('frame').contentWindow.location.href = 'mailto:frame@team.example'", ""},
        {viewer, "document.getElementById('mail').click()", "mailto:someone@example.com"},
        {viewer, "location.href = 'nosuch:def'", ""},
        {viewer, "location.href = 'tel:+4930123'", "tel:+4930123"},
    };
    std::vector<std::string> expected;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.label + ": " + step.script);
      eval(app, step.label, step.script + "; true");
      round_trip(app, step.label);
      if (step.opened.empty()) continue;
      expected.push_back(step.opened);
      ASSERT_TRUE(f.browser.wait_for(expected.size()))
          << "waited for " << step.opened << ", recorded " << ::testing::PrintToString(f.browser.uris());
    }
    // An address opened twice, or one that should not open, would be in the record before
    // the last one.
    EXPECT_EQ(f.browser.uris(), expected);
    for (const std::string& label : {f.label, viewer}) {
      EXPECT_EQ(eval(app, label, "window.marker + ' ' + document.readyState"), "home complete") << label;
    }
    EXPECT_EQ(eval(app, f.label, "location.href"), f.server.url("/"));
    EXPECT_EQ(eval(app, f.label, "document.getElementById('frame').contentWindow.location.pathname"), "/frame.html");
    EXPECT_EQ(eval(app, viewer, "location.href"), f.server.url("/?in=viewer"));

    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
    eval(app, f.label, "location.href = " + js_string(unreachable) + "; true");
    ASSERT_TRUE(wait_for(app, f.label, "window.marker !== 'home' && document.body.innerText.length > 0"));
    auto url = app.get_webview(f.label)->url();
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url.value(), unreachable);
    EXPECT_EQ(f.browser.uris(), expected);
  }, std::chrono::seconds(150), unlimited_pace());
  expect_ran(run);
}

// A page whose own script goes to mail and phone addresses over and over, with the whole query
// it likes, and whose one link the user may click.
const char* kHandOverLoop = R"HTML(<!doctype html><meta charset="utf-8"><title>looping</title>
<style>body { margin: 0 } a { position: fixed; left: 0; top: 0; width: 300px; height: 150px; }</style>
<a id="mail">mail</a>
<script>
  const mail = document.getElementById('mail');
  mail.href = 'mailto:clicked@team.example?from=' + (location.search.slice(1) || 'page');
  mail.addEventListener('mouseover', () => { window.hovered = true; });
  window.tries = 0;
  let clicked = -Infinity;
  mail.addEventListener('click', () => { clicked = performance.now(); });
  setInterval(() => {
    tries++;
    // The click's own navigation is cancelled by the next one that starts before the engine
    // has found that it cannot show the address, as any page can spoil its own links: on a
    // busy machine that takes longer than a turn of this loop, so the loop leaves it time.
    if (performance.now() - clicked < 10000) return;
    location.href = tries % 2 ? 'mailto:loop@team.example?attach=/etc/passwd' : 'tel:+4930' + tries;
  }, 50);
</script>)HTML";

// A real click (through the X server, so the engine sees the user's gesture) in the middle of
// the element `id` of the web view `label`, once the page has seen the pointer over it.
void click_element(const shell::AppHandle& app, const std::string& label, const std::string& id) {
  const ScreenArea area = screen_area(app, label);
  const auto box = eval(app, label,
                        "const r = document.getElementById(" + js_string(id) +
                            ").getBoundingClientRect(); [Math.round(r.left + r.width / 2), "
                            "Math.round(r.top + r.height / 2)]");
  const int x = area.x + box[0].get<int>(), y = area.y + box[1].get<int>();
  run_command("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
  ASSERT_TRUE(wait_for(app, label, "window.hovered === true"));
  run_command("xdotool click 1");
}

// Mail and phone addresses go to the desktop only when the user went there: a page or viewer
// whose script loops them opens nothing and stays, whatever the limits allow; a real click on a
// mail link in either opens the mail program once.
TEST(AppNavigation, ScriptsReachNoMailOrPhoneProgramButTheUsersClickDoes) {
  LoopbackServer server(std::map<std::string, std::string>{{"/looping", kHandOverLoop}});
  RecordingBrowser browser;
  const std::string label = store_one_instance(server.url("/looping"));
  auto run = run_app(
      [&](const shell::AppHandle& app) {
        ASSERT_TRUE(wait_for(app, label, "document.title === 'looping' && window.tries >= 10"));
        click_element(app, label, "mail");
        ASSERT_TRUE(browser.wait_for(1));

        eval(app, label, "window.open('/looping?viewer'); true");
        ASSERT_TRUE(wait_for(app, "viewer-0", "document.title === 'looping' && window.tries >= 10"));
        // The viewer lies over the main window now; its click is the last thing that opens.
        click_element(app, "viewer-0", "mail");
        ASSERT_TRUE(browser.wait_for(2));

        EXPECT_EQ(browser.uris(), (std::vector<std::string>{"mailto:clicked@team.example?from=page",
                                                            "mailto:clicked@team.example?from=viewer"}));
        for (const std::string& page : {label, std::string("viewer-0")}) {
          const int tries = eval(app, page, "window.tries").get<int>();
          EXPECT_TRUE(wait_for(app, page, "location.pathname === '/looping' && window.tries > " + std::to_string(tries)))
              << page << " stays and goes on";
        }
      },
      std::chrono::seconds(150), unlimited_pace());
  expect_ran(run);
}

}  // namespace
}  // namespace velmora::test
