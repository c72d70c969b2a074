// The navigation policy of instance web views: the marker and sign-in rules on URLs, and the
// hooks' answers and what they hand to the shell (the double records opened URLs and windows).

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "fixture.h"
#include "frame/navigation.h"
#include "frame/page_scripts.h"
#include "frame/startup.h"
#include "frame/view.h"
#include "frame/viewer.h"

namespace velmora::frame {
namespace {

using platform::url::Url;
using testing::FrameFixture;

Url parse(const std::string& text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url ? *url : *Url::parse("about:blank");
}

constexpr const char* kInstance = "https://team.example/";
constexpr const char* kNone = nullptr;  // strip_app_window gives nothing

// One row: a URL, what strip_app_window makes of it, and whether it is the sign-in start page
// of the instance (kInstance unless the row names another).
struct UrlCase {
  const char* url;
  const char* stripped;
  bool google_start;
  const char* instance = kInstance;
};

const UrlCase kUrlCases[] = {
    // The marker goes, the rest of the query is written anew in the form encoding.
    {"https://team.example/a?a=1&app_window=1&b=x%20y", "https://team.example/a?a=1&b=x+y", false},
    {"https://team.example/a?app_window=1", "https://team.example/a", false},
    {"https://team.example/a?app_window=1&app_window=0", "https://team.example/a", false},
    {"https://team.example/a?app_window=0&app_window=1", "https://team.example/a", false},
    {"https://team.example/a?app_window=2", kNone, false},
    {"https://team.example/a?flag&app_window=1", "https://team.example/a?flag=", false},
    {"https://team.example/a?app_window=1#part?x=1", "https://team.example/a#part?x=1", false},
    {"http://u:p@team.example:8080/a/b?app_window=1&c=%C3%A4+%26", "http://u:p@team.example:8080/a/b?c=%C3%A4+%26",
     false},
    {"https://team.example/a?&&app_window=1&&q=~!'()", "https://team.example/a?q=%7E%21%27%28%29", false},
    // Compared after decoding; bytes that are not UTF-8 come back as U+FFFD.
    {"https://team.example/a?app%5Fwindow=%31&bad=%FF", "https://team.example/a?bad=%EF%BF%BD", false},
    {"https://team.example/a?app_window=1+", kNone, false},
    {"https://team.example/a?APP_WINDOW=1", kNone, false},
    {"https://team.example/a?x=app_window=1", kNone, false},
    {"https://team.example/a#app_window=1", kNone, false},
    {"https://team.example/a", kNone, false},
    {"https://team.example/a?", kNone, false},

    // The start page: on the instance's host and explicit port, without a "link" pair.
    {"https://team.example/api/auth/google/start.php", kNone, true},
    {"https://team.example/api/auth/google/start.php?next=%2Fx#f", kNone, true},
    {"https://team.example/api/auth/google/start.php?Link=1", kNone, true},
    {"https://team.example/api/auth/google/start.php?link", kNone, false},
    {"https://team.example/api/auth/google/start.php?a=1&link=0", kNone, false},
    {"https://other.example/api/auth/google/start.php", kNone, false},
    {"https://sub.team.example/api/auth/google/start.php", kNone, false},
    {"https://team.example:8443/api/auth/google/start.php", kNone, false},
    {"https://team.example:443/api/auth/google/start.php", kNone, true},  // the default port is no port
    {"http://team.example/api/auth/google/start.php", kNone, true},       // the scheme is not compared
    {"https://team.example:8443/api/auth/google/start.php", kNone, true, "http://team.example:8443/"},
    {"https://team.example/api/auth/google/start.php", kNone, false, "https://team.example:8443/"},
    {"https://team.example/API/auth/google/start.php", kNone, false},
    {"https://team.example/api/auth/google/start.php/", kNone, false},
    {"https://team.example/api/auth/google/start%2Ephp", kNone, false},
    {"https://team.example/x/../api/auth/google/start.php", kNone, true},  // the parser resolves ".."
    // Web addresses only: any other scheme on the instance's host and port is no start page.
    {"smb://team.example/api/auth/google/start.php?x=1", kNone, false},
    {"ftp://team.example/api/auth/google/start.php", kNone, false},
    {"ssh://team.example/api/auth/google/start.php", kNone, false},
    {"ws://team.example/api/auth/google/start.php", kNone, false},
    {"wss://team.example/api/auth/google/start.php", kNone, false},
    {"x-test://team.example/api/auth/google/start.php", kNone, false},
    {"smb://team.example:8443/api/auth/google/start.php", kNone, false, "https://team.example:8443/"},
    {"HTTPS://team.example/api/auth/google/start.php", kNone, true},  // the parser lowers the scheme
    // Both at once: the navigation hook takes the marker first.
    {"https://team.example/api/auth/google/start.php?app_window=1",
     "https://team.example/api/auth/google/start.php", true},
};

TEST(NavigationUrls, MarkerAndSignInStartPage) {
  for (const UrlCase& c : kUrlCases) {
    SCOPED_TRACE(c.url);
    const Url url = parse(c.url);
    auto stripped = strip_app_window(url);
    if (c.stripped == kNone) {
      EXPECT_FALSE(stripped.has_value()) << stripped->href();
    } else {
      ASSERT_TRUE(stripped.has_value());
      EXPECT_EQ(stripped->href(), c.stripped);
      EXPECT_EQ(Url::parse(stripped->href())->href(), stripped->href());  // a stable serialization
    }
    EXPECT_EQ(is_google_start(parse(c.instance), url), c.google_start);
  }
}

// The addresses of the viewer windows the shell was asked to build, by number.
std::vector<std::string> viewer_urls(const testing::ShellDouble& shell) {
  std::vector<std::string> urls;
  for (std::uint32_t n = 0; auto viewer = shell.webview(viewer_label(n)); ++n) urls.push_back(viewer->url);
  return urls;
}

// The hooks as the shell calls them, with the opener service registered as at start-up. The
// per-page limits run on a clock that only the test moves (`next_turn`).
struct HookTest : ::testing::Test {
  std::shared_ptr<std::atomic<std::chrono::steady_clock::time_point>> page_now =
      std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>();
  std::shared_ptr<testing::ShellDouble> shell = [this] {
    shell::AppSettings settings;
    settings.services = {shell::ServiceKind::Opener};
    settings.states[std::type_index(typeid(AppState))] =
        std::make_shared<AppState>([now = page_now] { return now->load(); });
    return testing::ShellDouble::make(std::move(settings));
  }();
  const shell::AppHandle app = shell->handle();
  // Hooks hold copies of the handle; ending the loop drops them with the windows.
  ~HookTest() override { shell->end_loop(); }
  void advance(std::chrono::steady_clock::duration by) { page_now->store(page_now->load() + by); }
  // A whole interval on: every page may act again.
  void next_turn() { advance(PAGE_ACTION_INTERVAL); }
};

// A navigation that the page's script started by itself.
shell::Navigation unasked(std::string url) { return {std::move(url), false}; }
// A navigation that the user started: a click, or a script that a click ran.
shell::Navigation asked(std::string url) { return {std::move(url), true}; }

TEST_F(HookTest, NavigationsProceedUnlessMarkedOrTheSignInStartPage) {
  const InstanceNavigationHandler handler{app, parse(kInstance), "inst-i00000001"};
  struct Case {
    const char* url;
    bool proceed;
  } cases[] = {
      {"https://team.example/page?x=1", true},
      {"https://team.example/page?app_window=2", true},
      {"https://elsewhere.example/?q=1", true},  // other sites load in place; only windows leave
      {"https://team.example/page?app_window=1", false},
      {"https://elsewhere.example/page?app_window=1", false},
      {"https://team.example/api/auth/google/start.php", false},
      {"https://team.example/api/auth/google/start.php?link=1", true},
      {"https://team.example:444/api/auth/google/start.php", true},
      // Other schemes proceed as any navigation does; the engine decides what it can load.
      {"smb://team.example/api/auth/google/start.php?x=1", true},
      {"x-test://team.example/api/auth/google/start.php", true},
      {"wss://team.example/api/auth/google/start.php", true},
      // Marked addresses that a viewer window must not show: cancelled, nothing opens.
      {"file:///etc/passwd?app_window=1", false},
      {"velmora://localhost/index.html?app_window=1", false},
      {"data:text/html,hi?app_window=1", false},
      {"mailto:a@team.example?app_window=1", false},
      {"about:blank", true},
      {"not a url", true},
  };
  for (const Case& c : cases) {
    next_turn();
    EXPECT_EQ(on_instance_navigation(handler, unasked(c.url)), c.proceed) << c.url;
    // Whether the user started it changes nothing for these.
    next_turn();
    EXPECT_EQ(on_instance_navigation(handler, asked(c.url)), c.proceed) << c.url;
  }
  // Viewer windows show web pages only, without the marker; other schemes do not even take a number.
  EXPECT_EQ(viewer_urls(*shell), (std::vector<std::string>{"https://team.example/page", "https://team.example/page",
                                                           "https://elsewhere.example/page",
                                                           "https://elsewhere.example/page"}));
  EXPECT_EQ(shell->handle().state<AppState>().viewer_counter.load(), 4u);
  // Only the sign-in reaches the default browser: the start page with the listener's port and nonce.
  const auto opened = shell->opened_urls();
  ASSERT_EQ(opened.size(), 2u) << ::testing::PrintToString(opened);
  EXPECT_TRUE(opened[0].starts_with("https://team.example/api/auth/google/start.php?app_port=")) << opened[0];
  EXPECT_NE(opened[0].find("&app_nonce="), std::string::npos) << opened[0];
}

// Mail and phone addresses leave the page for a program of the desktop's, so only the user may
// send the page there: the page's script on its own is refused (nothing opens, the page stays);
// a navigation that the user started proceeds, and the engine, which cannot show it, hands it
// on (on_unshown_address). Never does the navigation hook open anything itself.
TEST_F(HookTest, MailAndPhoneNavigationsProceedOnlyWhenTheUserStartedThem) {
  const InstanceNavigationHandler handler{app, parse(kInstance), "inst-i00000001"};
  const char* addresses[] = {
      "mailto:a@team.example",
      "mailto:a@team.example?subject=Hallo&attach=/etc/passwd",
      "MAILTO:a@team.example",
      "tel:+491234",
      "TEL:+49%201234",
  };
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    next_turn();
    EXPECT_FALSE(on_instance_navigation(handler, unasked(address)));
    EXPECT_FALSE(on_viewer_navigation(unasked(address)));
    next_turn();
    EXPECT_TRUE(on_instance_navigation(handler, asked(address)));
    EXPECT_TRUE(on_viewer_navigation(asked(address)));
  }
  // Every other navigation of a viewer proceeds, the marked ones and the sign-in start among them.
  for (const char* address : {"https://team.example/page?app_window=1", "https://team.example/api/auth/google/start.php",
                              "file:///etc/passwd", "nosuch:abc", "not a url"}) {
    EXPECT_TRUE(on_viewer_navigation(unasked(address))) << address;
  }
  EXPECT_TRUE(shell->opened_urls().empty()) << ::testing::PrintToString(shell->opened_urls());
  EXPECT_TRUE(viewer_urls(*shell).empty());
}

TEST_F(HookTest, WindowRequestsAreDeniedAndOtherSitesGoToTheBrowser) {
  const InstanceNewWindowHandler handler{app, parse(kInstance), "inst-i00000001"};
  const char* requests[] = {
      "https://team.example/doc?app_window=1",  // the instance's own server: a viewer, not the browser
      "https://team.example:443/x",
      "https://elsewhere.example/a b",
      "http://team.example/x",  // the same host on another scheme is another site
      "mailto:someone@example.com?subject=Hi",
      "tel:+491234",
      "file:///etc/passwd",
      "data:text/html,x",
      "javascript:alert(1)",
      "velmora://localhost/index.html",
      "ftp://elsewhere.example/file",
      "blob:https://team.example/0f7a",
      "wss://team.example/socket",  // same host and port as the instance, but no web page
      "not a url",
  };
  for (const char* url : requests) {
    next_turn();
    EXPECT_EQ(on_instance_new_window(handler, url, {}), shell::NewWindowResponse::Deny) << url;
  }
  EXPECT_EQ(shell->opened_urls(),
            (std::vector<std::string>{"https://elsewhere.example/a%20b", "http://team.example/x",
                                      "mailto:someone@example.com?subject=Hi", "tel:+491234"}));
  // The instance's own server opens in viewer windows, the marker left as it is.
  EXPECT_EQ(viewer_urls(*shell),
            (std::vector<std::string>{"https://team.example/doc?app_window=1", "https://team.example/x"}));
  EXPECT_EQ(shell->handle().state<AppState>().viewer_counter.load(), 2u);
}

TEST_F(HookTest, AViewerThatCannotBeBuiltStillCancelsTheNavigation) {
  shell->fail("build_webview_window");
  const InstanceNavigationHandler handler{app, parse(kInstance), "inst-i00000001"};
  EXPECT_FALSE(on_instance_navigation(handler, unasked("https://team.example/page?app_window=1")));
  EXPECT_TRUE(viewer_urls(*shell).empty());
  EXPECT_TRUE(shell->opened_urls().empty());
}

TEST_F(HookTest, AFailingOpenerStillDenies) {
  shell->fail("open_url");
  const InstanceNewWindowHandler handler{app, parse(kInstance), "inst-i00000001"};
  EXPECT_EQ(on_instance_new_window(handler, "https://elsewhere.example/", {}), shell::NewWindowResponse::Deny);
  EXPECT_TRUE(shell->opened_urls().empty());
}

// A page that loops marked links and window requests, for its own server or any other, opens
// one viewer window and hands one address to the browser per interval; what is over that opens
// nothing and is refused all the same. Each page has its own turn.
TEST_F(HookTest, EachPageOpensOneViewerAndStartsTheBrowserOncePerInterval) {
  const InstanceNavigationHandler navigation{app, parse(kInstance), "inst-i00000001"};
  const InstanceNewWindowHandler windows{app, parse(kInstance), "inst-i00000001"};
  const InstanceNewWindowHandler other_page{app, parse(kInstance), "inst-i00000002"};
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_FALSE(on_instance_navigation(navigation, unasked("https://team.example/doc?app_window=1&n=" + n)));
    EXPECT_FALSE(on_instance_navigation(navigation, unasked("https://evil.example/x?app_window=1&n=" + n)));
    EXPECT_EQ(on_instance_new_window(windows, "https://team.example/w?n=" + n, {}), shell::NewWindowResponse::Deny);
    EXPECT_EQ(on_instance_new_window(windows, "https://evil.example/w?n=" + n, {}), shell::NewWindowResponse::Deny);
    if (i == 500) advance(PAGE_ACTION_INTERVAL - std::chrono::milliseconds(1));
  }
  EXPECT_EQ(viewer_urls(*shell), std::vector<std::string>{"https://team.example/doc?n=0"});
  EXPECT_EQ(shell->opened_urls(), std::vector<std::string>{"https://evil.example/w?n=0"});
  EXPECT_EQ(shell->handle().state<AppState>().viewer_counter.load(), 1u);

  // Another page in the same instant has its own turn.
  EXPECT_EQ(on_instance_new_window(other_page, "https://team.example/o", {}), shell::NewWindowResponse::Deny);
  EXPECT_EQ(on_instance_new_window(other_page, "https://evil.example/o", {}), shell::NewWindowResponse::Deny);

  // A whole interval after the first, the page has its next turn: the refused requests did not
  // count. Only web, mail and phone addresses use it.
  advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(on_instance_navigation(navigation, unasked("https://evil.example/x?app_window=1&n=next")));
  EXPECT_EQ(on_instance_new_window(windows, "file:///etc/passwd", {}), shell::NewWindowResponse::Deny);
  EXPECT_EQ(on_instance_new_window(windows, "mailto:a@team.example", {}), shell::NewWindowResponse::Deny);
  EXPECT_EQ(viewer_urls(*shell), (std::vector<std::string>{"https://team.example/doc?n=0", "https://team.example/o",
                                                           "https://evil.example/x?n=next"}));
  EXPECT_EQ(shell->opened_urls(), (std::vector<std::string>{"https://evil.example/w?n=0", "https://evil.example/o",
                                                            "mailto:a@team.example"}));
}

// An instance's page and the viewers opened for it share one turn per interval: viewers that
// each ask for the browser, with window requests and with mail links the user clicked, start it
// once together, and the page's own sign-in start finds the turn taken. A viewer that a viewer
// opens counts with the same instance. Another instance keeps its own turn, and the cap of
// twenty windows counts every viewer, whoever opened it.
TEST_F(HookTest, AnInstancesPageAndItsViewersShareOneTurn) {
  const InstanceNavigationHandler page{app, parse(kInstance), "inst-i00000001"};
  const InstanceNewWindowHandler page_windows{app, parse(kInstance), "inst-i00000001"};
  constexpr int kViewers = 18;
  for (int i = 0; i < kViewers; ++i) {
    next_turn();
    EXPECT_FALSE(on_instance_navigation(page, unasked("https://team.example/v?app_window=1&n=" + std::to_string(i))));
  }
  ASSERT_EQ(viewer_urls(*shell).size(), std::size_t(kViewers));

  next_turn();
  for (int i = 0; i < kViewers; ++i) {
    const auto viewer = shell->webview(viewer_label(std::uint32_t(i)));
    ASSERT_TRUE(viewer.has_value());
    const std::string n = std::to_string(i);
    EXPECT_EQ(viewer->options.on_new_window("https://elsewhere.example/w?n=" + n, {}), shell::NewWindowResponse::Deny);
    viewer->options.on_unshown_navigation("mailto:a@team.example?n=" + n);
  }
  EXPECT_FALSE(on_instance_navigation(page, unasked("https://team.example/api/auth/google/start.php")));
  EXPECT_EQ(on_instance_new_window(page_windows, "https://elsewhere.example/page", {}), shell::NewWindowResponse::Deny);
  EXPECT_EQ(shell->opened_urls(), std::vector<std::string>{"https://elsewhere.example/w?n=0"});

  // Viewers for the instance: the first of the interval opens, whoever of it asks.
  open_viewer_for(app, viewer_label(3), "https://team.example/from-viewer");
  open_viewer_for(app, viewer_label(kViewers), "https://team.example/from-its-viewer");
  EXPECT_FALSE(on_instance_navigation(page, unasked("https://team.example/again?app_window=1")));
  EXPECT_EQ(viewer_urls(*shell).size(), std::size_t(kViewers + 1));
  EXPECT_EQ(viewer_urls(*shell).back(), "https://team.example/from-viewer");
  next_turn();
  const auto grandchild = shell->webview(viewer_label(kViewers));
  ASSERT_TRUE(grandchild.has_value());
  grandchild->options.on_unshown_navigation("tel:+491234");
  EXPECT_EQ(on_instance_new_window(page_windows, "https://elsewhere.example/late", {}), shell::NewWindowResponse::Deny);
  EXPECT_EQ(shell->opened_urls(), (std::vector<std::string>{"https://elsewhere.example/w?n=0", "tel:+491234"}));

  // Another instance in the same interval: its own turn, but the windows count for all.
  const InstanceNewWindowHandler other{app, parse(kInstance), "inst-i00000002"};
  EXPECT_EQ(on_instance_new_window(other, "https://elsewhere.example/other", {}), shell::NewWindowResponse::Deny);
  EXPECT_EQ(on_instance_new_window(other, "https://team.example/twentieth", {}), shell::NewWindowResponse::Deny);
  EXPECT_EQ(viewer_urls(*shell).size(), VIEWER_WINDOW_LIMIT);
  next_turn();
  EXPECT_EQ(on_instance_new_window(other, "https://team.example/over", {}), shell::NewWindowResponse::Deny);
  open_viewer_for(app, viewer_label(0), "https://team.example/over-too");
  EXPECT_EQ(viewer_urls(*shell).size(), VIEWER_WINDOW_LIMIT);
  EXPECT_EQ(shell->opened_urls(), (std::vector<std::string>{"https://elsewhere.example/w?n=0", "tel:+491234",
                                                            "https://elsewhere.example/other"}));
}

// No more than twenty viewer windows are open at once, whichever pages asked for them: over
// that nothing opens and no number is used, and a closed viewer makes room again.
TEST_F(HookTest, AtMostTwentyViewerWindowsAreOpenAtOnce) {
  ASSERT_TRUE(app.build_window({"main", "Velmora", {1280, 840}, std::nullopt}).ok());
  for (int i = 0; i < 30; ++i) {
    const InstanceNewWindowHandler page{app, parse(kInstance), "inst-i0000000" + std::to_string(i % 3)};
    next_turn();
    EXPECT_EQ(on_instance_new_window(page, "https://team.example/w?n=" + std::to_string(i), {}),
              shell::NewWindowResponse::Deny);
  }
  EXPECT_EQ(viewer_urls(*shell).size(), VIEWER_WINDOW_LIMIT);
  EXPECT_EQ(viewer_urls(*shell).back(), "https://team.example/w?n=19");
  EXPECT_EQ(shell->handle().state<AppState>().viewer_counter.load(), 20u);
  // Straight through open_viewer as well.
  open_viewer(app, "https://team.example/direct");
  EXPECT_FALSE(shell->window(viewer_label(20)).has_value());

  ASSERT_TRUE(app.get_window(viewer_label(3))->close().ok());
  const InstanceNavigationHandler navigation{app, parse(kInstance), "inst-i00000001"};
  next_turn();
  EXPECT_FALSE(on_instance_navigation(navigation, unasked("https://team.example/again?app_window=1")));
  EXPECT_EQ(shell->webview(viewer_label(20))->url, "https://team.example/again");
  next_turn();
  EXPECT_FALSE(on_instance_navigation(navigation, unasked("https://team.example/more?app_window=1")));
  EXPECT_FALSE(shell->window(viewer_label(21)).has_value());
  EXPECT_TRUE(shell->window("main").has_value());  // other windows do not count, and stay
}

// The instance web view that a refresh makes carries both scripts, in order, and both hooks,
// which hold the instance's address and the web view's label.
struct WiringTest : ::testing::Test, FrameFixture {};

TEST_F(WiringTest, InstanceWebviewsGetTheScriptsAndHooks) {
  ASSERT_TRUE(setup_app(app()).ok());
  auto added = add_instance(app(), "", "team.example");
  const std::string label = "inst-" + std::get<View>(added).active;
  auto webview = shell->webview(label);
  ASSERT_TRUE(webview.has_value());
  const auto& options = webview->options;
  ASSERT_EQ(options.init_scripts.size(), 2u);
  EXPECT_EQ(options.init_scripts[0], LINK_CLICK_SCRIPT);
  EXPECT_EQ(options.init_scripts[1], footer_script(PLATFORM_WORD));
  EXPECT_EQ(options.init_scripts, page_scripts());
  ASSERT_TRUE(options.on_navigation && options.on_new_window);
  EXPECT_TRUE(options.on_navigation(unasked("https://team.example/next")));
  EXPECT_FALSE(options.on_navigation(unasked("https://team.example/next?app_window=1")));
  EXPECT_FALSE(options.on_navigation(unasked("https://team.example/api/auth/google/start.php")));
  EXPECT_TRUE(options.on_navigation(unasked("https://team.example:8443/api/auth/google/start.php")));
  EXPECT_FALSE(options.on_navigation(unasked("mailto:a@team.example")));
  EXPECT_TRUE(options.on_navigation(asked("mailto:a@team.example")));
  next_turn();
  EXPECT_EQ(options.on_new_window("https://team.example/x", {}), shell::NewWindowResponse::Deny);
  EXPECT_EQ(viewer_urls(*shell), (std::vector<std::string>{"https://team.example/next", "https://team.example/x"}));
  // The rail is the app's own page and gets neither.
  auto rail = shell->webview("rail");
  EXPECT_TRUE(rail->options.init_scripts.empty());
  EXPECT_FALSE(rail->options.on_navigation);
}

TEST(PageScripts, TheFooterCarriesTheVersionAndThePlatformWord) {
  const std::string footer = footer_script("Linux");
  EXPECT_NE(footer.find("App 0.4.4 (Linux)"), std::string::npos) << footer;
  EXPECT_EQ(footer.find("{{"), std::string::npos);
  EXPECT_EQ(footer.find('@'), std::string::npos);
  EXPECT_NE(footer_script("Mac").find("(Mac)"), std::string::npos);
  EXPECT_NE(LINK_CLICK_SCRIPT.find("app_window"), std::string_view::npos);
}

}  // namespace
}  // namespace velmora::frame
