// Viewer windows as the frame describes them to the shell, their labels, their new-window hook,
// and the hooks and panels every new instance web view gets.

#include "fixture.h"
#include "frame/commands.h"
#include "frame/page_scripts.h"
#include "frame/startup.h"
#include "frame/view.h"
#include "frame/viewer.h"

namespace velmora::frame {
namespace {

using testing::FrameFixture;

struct ViewerTest : ::testing::Test, FrameFixture {
  ViewerTest() : FrameFixture({}, {shell::ServiceKind::Opener}) {}
  int count(const std::string& line) {
    int n = 0;
    for (const auto& l : shell->log()) n += l == line;
    return n;
  }
};

// A page's viewer windows run in its web process: held up or crashed with it, and with no
// other instance's page.
TEST_F(ViewerTest, ViewerWindowSharesTheProcessOfThePageThatOpenedIt) {
  open_viewer_for(app(), "inst-i00000001", "https://x.de/eins");
  open_viewer_for(app(), "inst-i00000002", "https://y.de/zwei");
  ASSERT_TRUE(shell->webview("viewer-0").has_value());
  ASSERT_TRUE(shell->webview("viewer-1").has_value());
  EXPECT_EQ(shell->webview("viewer-0")->options.shares_process_with, "inst-i00000001");
  EXPECT_EQ(shell->webview("viewer-1")->options.shares_process_with, "inst-i00000002");
}

TEST_F(ViewerTest, ViewerWindowIsDescribedWithItsHooksAndPanels) {
  open_viewer(app(), "https://x.de/a?b=1#c");
  auto window = shell->window("viewer-0");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->options.title, "Velmora");
  EXPECT_EQ(window->options.inner_size, (shell::LogicalSize{1000, 820}));
  auto webview = shell->webview("viewer-0");
  ASSERT_TRUE(webview.has_value());
  EXPECT_EQ(webview->window, "viewer-0");
  EXPECT_EQ(webview->options.url.kind, shell::WebviewUrl::Kind::External);
  EXPECT_EQ(webview->options.url.value, "https://x.de/a?b=1#c");
  EXPECT_EQ(webview->options.init_scripts, page_scripts());
  EXPECT_FALSE(webview->options.drag_drop_handler);
  EXPECT_TRUE(webview->options.hosted);  // drawn as the instance pages are
  EXPECT_EQ(webview->options.shares_process_with, "");  // opened by no page: a process of its own
  EXPECT_TRUE(webview->options.compositing);
  // Its navigation hook refuses only mail and phone addresses that the page goes to by itself.
  ASSERT_TRUE(webview->options.on_navigation);
  EXPECT_TRUE(webview->options.on_navigation({"https://x.de/b?app_window=1", false}));
  EXPECT_FALSE(webview->options.on_navigation({"mailto:a@x.de", false}));
  EXPECT_TRUE(webview->options.on_navigation({"mailto:a@x.de", true}));
  EXPECT_TRUE(webview->options.on_new_window);
  EXPECT_TRUE(webview->options.on_download);
  EXPECT_TRUE(webview->options.on_unshown_navigation);
  EXPECT_EQ(count("with_native viewer-0"), 1);
}

TEST_F(ViewerTest, LabelsCountOnAcrossClosedAndFailedViewers) {
  open_viewer(app(), "https://x.de/1");
  ASSERT_TRUE(shell->handle().get_window("viewer-0")->close().ok());
  open_viewer(app(), "https://x.de/2");
  EXPECT_TRUE(shell->window("viewer-1").has_value());
  EXPECT_FALSE(shell->window("viewer-0").has_value());

  // A failed build still uses up its number, and no panels are attached to nothing.
  shell->fail("build_webview_window");
  open_viewer(app(), "https://x.de/3");
  shell->clear_failures();
  EXPECT_FALSE(shell->window("viewer-2").has_value());
  EXPECT_EQ(count("with_native viewer-2"), 0);
  open_viewer(app(), "https://x.de/4");
  EXPECT_TRUE(shell->window("viewer-3").has_value());

  // A label taken by someone else: nothing new is built, the panels go to that window once.
  state->viewer_counter = 3;
  open_viewer(app(), "https://x.de/5");
  EXPECT_EQ(shell->webview("viewer-3")->url, "https://x.de/4");
  EXPECT_EQ(count("with_native viewer-3"), 2);

  // Failing to reach the native web view is ignored.
  shell->fail("with_native");
  open_viewer(app(), "https://x.de/6");
  EXPECT_TRUE(shell->window("viewer-4").has_value());

  state->viewer_counter = 0xFFFFFFFFu;
  open_viewer(app(), "https://x.de/7");
  EXPECT_TRUE(shell->window("viewer-4294967295").has_value());
  EXPECT_EQ(state->viewer_counter.load(), 0u);  // wraps
}

TEST_F(ViewerTest, FurtherWindowsOfAViewerGoToTheBrowserForWebMailAndPhoneOnly) {
  open_viewer(app(), "https://x.de/");
  auto hook = shell->webview("viewer-0")->options.on_new_window;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://x.de/same-site", true},
      {"http://other.example/", true},
      {"mailto:a@x.de", true},
      {"tel:+49301234", true},
      {"HTTPS://X.DE/upper", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://x.de/", false},
      {"data:text/html,hi", false},
      {"velmora://localhost/index.html", false},
      {"not a url", false},
  };
  std::vector<std::string> expected;
  for (const auto& [url, opened] : cases) {
    next_turn();
    EXPECT_EQ(hook(url, {}), shell::NewWindowResponse::Deny) << url;
    if (opened) expected.push_back(url);
  }
  EXPECT_EQ(shell->opened_urls(), expected);
  EXPECT_EQ(shell->webview_labels(), (std::vector<std::string>{"viewer-0"}));  // no viewer opens a viewer

  // A viewer page that loops window requests starts the browser once per interval.
  next_turn();
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(hook("https://other.example/" + std::to_string(i), {}), shell::NewWindowResponse::Deny);
  expected.push_back("https://other.example/0");
  EXPECT_EQ(shell->opened_urls(), expected);

  next_turn();
  shell->fail("open_url");
  EXPECT_EQ(hook("https://x.de/", {}), shell::NewWindowResponse::Deny);
}

// What a page's web view cannot show reaches the hook of instance pages and viewers alike: only
// mail and phone addresses have a handler of the system's to go to.
TEST_F(ViewerTest, UnshownMailAndPhoneAddressesGoToTheSystemAndNothingElseOpens) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mailto:a@x.de?subject=Hallo%20Welt", true},
      {"tel:+49301234", true},
      {"MAILTO:b@x.de", true},
      {"https://x.de/", false},
      {"http://x.de/", false},
      {"sms:+49301234", false},
      {"nosuch:abc", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
  };
  std::vector<std::string> expected;
  for (const auto& [url, opened] : cases) {
    on_unshown_address(UnshownAddressHandler{app(), "inst-1"}, url);
    if (opened) expected.push_back(url);
    next_turn();
  }
  EXPECT_EQ(shell->opened_urls(), expected);
  EXPECT_TRUE(shell->webview_labels().empty());  // no viewer either

  shell->fail("open_url");
  on_unshown_address(UnshownAddressHandler{app(), "inst-1"}, "mailto:a@x.de");  // ignored
}

TEST_F(ViewerTest, ViewersGoWithMainAndOnlyWithIt) {
  ASSERT_TRUE(setup_app(app(), [](const shell::AppHandle&) { return std::nullopt; }).ok());
  for (const char* url : {"https://x.de/0", "https://x.de/1", "https://x.de/2"}) open_viewer(app(), url);
  // A viewer that closes leaves the others and "main" open.
  ASSERT_TRUE(app().get_window("viewer-1")->close().ok());
  EXPECT_EQ(app().window_labels(), (std::vector<std::string>{"main", "viewer-0", "viewer-2"}));
  // A viewer that cannot be closed does not keep the next one open.
  shell->fail("close_window", "viewer-0");
  ASSERT_TRUE(app().get_window("main")->close().ok());
  EXPECT_EQ(app().window_labels(), std::vector<std::string>{"viewer-0"});
  EXPECT_EQ(count("close_window viewer-2"), 1);
}

TEST_F(ViewerTest, NewInstanceWebViewsGetTheDownloadHookAndPanelsOnce) {
  ASSERT_TRUE(app().build_window({"main", "Velmora", {1280, 840}, std::nullopt}).ok());
  auto added = add_instance(app(), "", "https://a.example");
  const std::string label = "inst-" + std::get<View>(added).active;
  auto webview = shell->webview(label);
  ASSERT_TRUE(webview.has_value());
  EXPECT_TRUE(webview->options.on_download);
  EXPECT_TRUE(webview->options.on_unshown_navigation);
  EXPECT_EQ(count("with_native " + label), 1);
  (void)refresh_view(app());
  EXPECT_EQ(count("with_native " + label), 1);  // an existing web view is left as it is

  // A web view that could not be added gets no panels.
  shell->fail("add_child");
  auto second = add_instance(app(), "", "https://b.example");
  const std::string other = "inst-" + std::get<View>(second).active;
  EXPECT_EQ(count("with_native " + other), 0);
}

}  // namespace
}  // namespace velmora::frame
