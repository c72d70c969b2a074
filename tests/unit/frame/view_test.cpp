/*
 * Tests how the frame lays out its web views in the main window and reports the view to the rail.
 * The fixture shell records web views, log lines, emitted events and injected failures. setup_app
 * creates the rail, and each command ends in a refresh that saves instances.json, emits the view
 * and positions the web views. The rail spans the whole window when there is no instance or the
 * view is expanded, and is 68 wide otherwise, with the active instance filling the rest.
 */
#include "fixture.h"
#include "frame/commands.h"
#include "frame/startup.h"
#include "frame/view.h"

namespace velmora::frame {
namespace {

using testing::FrameFixture;

// Logical bounds and visibility of one web view, compared field by field in the expectations.
struct Bounds {
  double x, y, w, h;
  bool visible;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};
// Lets gtest print a Bounds in failure messages, for example "(68,0 1212x840 shown)".
std::ostream& operator<<(std::ostream& o, const Bounds& b) {
  return o << "(" << b.x << "," << b.y << " " << b.w << "x" << b.h << (b.visible ? " shown)" : " hidden)");
}

struct ViewTest : ::testing::Test, FrameFixture {
  // Reads a web view's bounds from the fixture shell. A missing web view yields all -1 and hidden,
  // so it never equals an expected layout.
  Bounds bounds(const std::string& label) {
    auto v = shell->webview(label);
    if (!v) return {-1, -1, -1, -1, false};
    return {v->position.x, v->position.y, v->size.width, v->size.height, v->visible};
  }
  // Adds an instance and returns the new active id. std::get throws if add_instance answered with
  // its other alternative, which fails the test.
  std::string add(const std::string& address) {
    auto r = add_instance(app(), "", address);
    return std::get<View>(r).active;
  }
};

TEST_F(ViewTest, EmptyStartShowsTheRailAcrossTheWindow) {
  ASSERT_TRUE(setup_app(app()).ok());
  View view = get_view(app());
  EXPECT_TRUE(view.instances.empty());
  EXPECT_EQ(view.active, "");
  EXPECT_FALSE(view.expanded);
  EXPECT_EQ(bounds("rail"), (Bounds{0, 0, 1280, 840, true}));
  EXPECT_EQ(shell->webview_labels(), std::vector<std::string>{"rail"});
  EXPECT_TRUE(shell->webview("rail")->options.drag_drop_handler);  // the rail keeps the shell's drop handling
  EXPECT_FALSE(shell->webview("rail")->options.hosted);            // and a web process of its own
  EXPECT_FALSE(shell->webview("rail")->options.compositing);       // which holds no compositing memory
  // Setup ends in exactly one emitted view. The saved file is indented JSON, while the payload is
  // compact.
  EXPECT_EQ(dir.read("instances.json"), "{\n  \"instances\": [],\n  \"active\": \"\"\n}");
  ASSERT_EQ(shell->emitted().size(), 1u);
  EXPECT_EQ(shell->emitted()[0].payload, R"({"instances":[],"active":"","expanded":false})");
}

TEST_F(ViewTest, ActiveInstanceFillsTheRestAtEveryScale) {
  ASSERT_TRUE(setup_app(app()).ok());
  std::string a = add("a.example");
  EXPECT_EQ(bounds("rail"), (Bounds{0, 0, 68, 840, true}));
  EXPECT_EQ(bounds("inst-" + a), (Bounds{68, 0, 1212, 840, true}));
  auto created = shell->webview("inst-" + a);
  EXPECT_EQ(created->url, "https://a.example/");
  EXPECT_FALSE(created->options.drag_drop_handler);
  EXPECT_TRUE(created->options.hosted);
  EXPECT_TRUE(created->options.compositing);  // smooth scrolling
  EXPECT_EQ(created->window, "main");

  // Logical size is the physical size divided by the scale. For example, 1500/1.5 = 1000 and
  // 900/1.5 = 600, so the instance gets 1000 - 68 = 932. At 150 physical width the instance would
  // get 82, so it is raised to its minimum of 100.
  struct Case {
    double scale;
    shell::PhysicalSize physical;
    Bounds rail, instance;
  } cases[] = {
      {2.0, {2560, 1680}, {0, 0, 68, 840, true}, {68, 0, 1212, 840, true}},
      {1.0, {900, 600}, {0, 0, 68, 600, true}, {68, 0, 832, 600, true}},
      {1.0, {150, 300}, {0, 0, 68, 300, true}, {68, 0, 100, 300, true}},  // never below 100
      {1.5, {1500, 900}, {0, 0, 68, 600, true}, {68, 0, 932, 600, true}},
  };
  for (const auto& c : cases) {
    shell->change_scale_factor("main", c.scale, c.physical);
    EXPECT_EQ(bounds("rail"), c.rail) << c.scale << " " << c.physical.width;
    EXPECT_EQ(bounds("inst-" + a), c.instance) << c.scale << " " << c.physical.width;
  }
  shell->resize_window("main", {1000, 700});  // scale 1.5 still applies
  // The new physical width is divided by the last scale: 1000/1.5 - 68, about 598.7.
  EXPECT_EQ(bounds("inst-" + a).w, 1000 / 1.5 - 68);
}

TEST_F(ViewTest, HiddenWebViewsKeepTheirPage) {
  ASSERT_TRUE(setup_app(app()).ok());
  std::string a = add("a.example");
  std::string b = add("b.example");
  EXPECT_FALSE(bounds("inst-" + a).visible);
  EXPECT_TRUE(bounds("inst-" + b).visible);

  (void)switch_instance(app(), a);
  (void)switch_instance(app(), b);
  (void)switch_instance(app(), a);
  // Switching back and forth shows and hides the existing web views without reloading them.
  EXPECT_EQ(shell->webview("inst-" + a)->loads, 1);
  EXPECT_EQ(shell->webview("inst-" + b)->loads, 1);
  int created = 0;
  // Counts log lines that add b's web view to main, since switching must not recreate it.
  for (const auto& line : shell->log()) created += line.starts_with("add_child main inst-" + b);
  EXPECT_EQ(created, 1);

  (void)set_expanded(app(), true);
  EXPECT_EQ(bounds("rail"), (Bounds{0, 0, 1280, 840, true}));
  EXPECT_FALSE(bounds("inst-" + a).visible);
  EXPECT_FALSE(bounds("inst-" + b).visible);
  (void)set_expanded(app(), false);
  EXPECT_EQ(bounds("inst-" + a), (Bounds{68, 0, 1212, 840, true}));
  EXPECT_EQ(shell->webview("inst-" + a)->loads, 1);
}

TEST_F(ViewTest, FailedReadsFallBackAndFailedMovesAreSkipped) {
  ASSERT_TRUE(setup_app(app()).ok());
  std::string a = add("a.example");
  shell->change_scale_factor("main", 2.0, {1800, 1200});

  // With the scale unreadable, 1.0 is used, so the 1800 physical width gives 1800 - 68 = 1732.
  shell->fail("scale_factor");
  layout_views(app());
  EXPECT_EQ(bounds("inst-" + a), (Bounds{68, 0, 1732, 1200, true}));  // scale 1.0
  shell->clear_failures();

  shell->fail("inner_size");
  layout_views(app());
  // With the size unreadable, the layout falls back to the 1280x840 default.
  EXPECT_EQ(bounds("inst-" + a), (Bounds{68, 0, 1212, 840, true}));  // 1280 x 840
  shell->clear_failures();

  // The rail's resize and the instance's move fail, but the instance's resize still applies.
  // 2000x1000 at scale 2 is 1000x500 logical, giving a width of 1000 - 68 = 932, and the instance
  // keeps its earlier position.
  shell->fail("set_size", "rail");
  shell->fail("set_position", "inst-" + a);
  shell->resize_window("main", {2000, 1000});
  EXPECT_EQ(bounds("inst-" + a), (Bounds{68, 0, 932, 500, true}));
}

TEST_F(ViewTest, RefreshSavesAndSendsEvenWhenNothingChanged) {
  ASSERT_TRUE(setup_app(app()).ok());
  // The file is removed so that its reappearance shows the refresh saved even though nothing
  // changed.
  std::filesystem::remove(dir.file("instances.json"));
  shell->clear_log();
  View view = refresh_view(app());
  EXPECT_TRUE(std::filesystem::exists(dir.file("instances.json")));
  ASSERT_EQ(shell->emitted().size(), 1u);
  EXPECT_EQ(shell->emitted()[0].label, "rail");
  EXPECT_EQ(shell->emitted()[0].event, "view");
  EXPECT_EQ(shell->emitted()[0].payload, serialize_view(view));

  shell->fail("emit");
  shell->fail("add_child");
  auto answered = add_instance(app(), "", "a.example");  // failures inside the refresh stay inside
  ASSERT_TRUE(std::holds_alternative<View>(answered));
  // add_child failed, so the new instance has no web view, yet add_instance still answered with a
  // View.
  EXPECT_FALSE(shell->webview("inst-" + std::get<View>(answered).active));
  shell->clear_failures();
  (void)refresh_view(app());  // the next refresh tries again
  EXPECT_TRUE(shell->webview("inst-" + std::get<View>(answered).active));
}

TEST_F(ViewTest, WithoutMainNothingIsCreatedButTheViewIsSent) {
  {
    // Adds straight to the store without setup_app, so no main window exists. The lock is released
    // at the end of the block, before refresh_view runs.
    auto store = state->store.lock();
    (void)add_to_store(*store, "", "a.example");
  }
  View view = refresh_view(app());
  EXPECT_EQ(view.instances.size(), 1u);
  EXPECT_TRUE(shell->webview_labels().empty());
  EXPECT_EQ(shell->emitted().size(), 1u);
}

TEST_F(ViewTest, StoredAddressThatNoLongerNormalisesGetsNoWebView) {
  // The older array form is still read. Its http address gets no web view, but the instance stays
  // active and, being present, keeps the rail 68 wide.
  dir.write("instances.json", R"({"instances": [["i00000001", "alt", "http://old.example/"]], "active": "i00000001"})");
  ASSERT_TRUE(setup_app(app()).ok());
  EXPECT_EQ(get_view(app()).active, "i00000001");
  EXPECT_EQ(shell->webview_labels(), std::vector<std::string>{"rail"});
  EXPECT_EQ(bounds("rail").w, 68);
}

// A web process is started ahead only while some instance that can be shown has never been.
TEST_F(ViewTest, APageIsExpectedWhileAnInstanceHasNotBeenShownYet) {
  dir.write("instances.json", R"({"instances": [{"id": "i00000001", "name": "a", "address": "https://a.example/"},
                                               {"id": "i00000002", "name": "b", "address": "https://b.example/"},
                                               {"id": "i00000003", "name": "alt", "address": "http://old.example/"}],
                                  "active": "i00000001"})");
  ASSERT_TRUE(setup_app(app()).ok());
  // a is shown but b has never been, so a web process is expected.
  EXPECT_EQ(shell->hosted_webview_expected(), true);
  (void)switch_instance(app(), "i00000002");
  EXPECT_EQ(shell->hosted_webview_expected(), false);  // the third gets no web view anyway
  (void)remove_instance(app(), "i00000002");
  EXPECT_EQ(shell->hosted_webview_expected(), false);
  (void)add_instance(app(), "", "c.example");
  EXPECT_EQ(shell->hosted_webview_expected(), false);  // shown at once
  (void)set_expanded(app(), true);
  EXPECT_EQ(shell->hosted_webview_expected(), false);
}

TEST(SerializeView, CompactOrderedAndEscaped) {
  View view;
  view.instances = {{"i1", "A \"b\" \\ \x1f\n ü ✓ /", "https://a/"}};
  view.active = "i1";
  view.expanded = true;
  // Only the quote, backslash, control byte and newline are escaped, while non-ASCII text and the
  // slash pass through. Keys keep the order instances, active, expanded.
  EXPECT_EQ(serialize_view(view),
            R"({"instances":[{"id":"i1","name":"A \"b\" \\ \u001f\n ü ✓ /","address":"https://a/"}],)"
            R"("active":"i1","expanded":true})");
  EXPECT_EQ(serialize_view(View{}), R"({"instances":[],"active":"","expanded":false})");
}

}  // namespace
}  // namespace velmora::frame
