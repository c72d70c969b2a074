// The menu-event handler against the double: which id does what, and the rules for the
// numbered items.

#include "fixture.h"
#include "frame/menu.h"
#include "frame/startup.h"
#include "frame/view.h"

namespace velmora::frame {
namespace {

using testing::FrameFixture;

// SetUp runs setup_app before each test, as the commands tests do.
struct MenuEventTest : ::testing::Test, FrameFixture {
  void SetUp() override { ASSERT_TRUE(setup_app(app()).ok()); }

  // Three instances, the last one active, each with its web view.
  std::vector<std::string> three_instances() {
    std::vector<std::string> ids;
    for (const char* address : {"a.example", "b.example", "c.example"}) {
      // std::get<View> throws if add_instance was refused instead of answered. Each add makes the
      // new instance the active one, so after the loop the third instance is active.
      auto added = add_instance(app(), "", address);
      ids.push_back(std::get<View>(added).active);
    }
    return ids;
  }
  void set_state(const std::string& active, bool expanded) {
    // Both the store and the flag are written directly under their locks, with no command and no
    // event. The log is then cleared, so the checks that follow see only what the menu event
    // itself did.
    state->store.lock()->active = active;
    *state->expanded.lock() = expanded;
    shell->clear_log();
  }
  std::string active() { return state->store.lock()->active; }
  bool expanded() { return *state->expanded.lock(); }
  // These are the scripts that were evaluated in that instance's web view.
  std::vector<std::string> evals(const std::string& id) { return shell->webview(instance_label(id))->evals; }
};

// An item id is "inst-nr-" followed by an unsigned decimal number. It may have one '+' and any
// number of leading zeros, but no spaces, no sign of '-', and no characters other than ASCII
// digits. The number is the 1-based position in the stored list. A number outside the range 1 to
// the count does nothing.
TEST_F(MenuEventTest, NumberedItemsSwitchByStoredPositionAndIgnoreEverythingElse) {
  const auto ids = three_instances();
  struct Case {
    std::string id;
    int position;  // 1-based; 0: nothing happens
  } cases[] = {
      {"inst-nr-1", 1},
      {"inst-nr-2", 2},
      {"inst-nr-3", 3},  // the active one: still collapses and refreshes
      {"inst-nr-+1", 1},
      {"inst-nr-002", 2},
      {"inst-nr-+0003", 3},
      {"inst-nr-0", 0},
      {"inst-nr-4", 0},
      {"inst-nr-5", 0},
      {"inst-nr-9", 0},
      {"inst-nr-18446744073709551615", 0},  // the largest 64-bit value: out of range
      {"inst-nr-18446744073709551616", 0},  // 2^64: too large, must not wrap to 0
      {"inst-nr-18446744073709551617", 0},  // 2^64 + 1: must not wrap to 1
      {"inst-nr-36893488147419103234", 0},  // 2 * 2^64 + 2
      {"inst-nr-", 0},
      {"inst-nr-+", 0},
      {"inst-nr--1", 0},
      {"inst-nr-++1", 0},
      {"inst-nr-+-1", 0},
      {"inst-nr- 1", 0},
      {"inst-nr-1 ", 0},
      {"inst-nr-1a", 0},
      {"inst-nr-0x1", 0},
      {"inst-nr-1.0", 0},
      {"inst-nr-\xd9\xa1", 0},  // ARABIC-INDIC DIGIT ONE is no ASCII digit
      {std::string("inst-nr-1\0", 10), 0},
      {"Inst-nr-1", 0},
      {"INST-NR-1", 0},
      {"inst-nr1", 0},
      {"inst-1", 0},
  };
  for (const auto& c : cases) {
    // Every case starts from the same state: the third instance active and the rail expanded.
    set_state(ids[2], true);
    on_menu_event(app(), c.id);
    if (c.position == 0) {
      EXPECT_EQ(active(), ids[2]) << c.id;
      EXPECT_TRUE(expanded()) << c.id;
      // An empty log shows that an ignored id sends no event and touches no window.
      EXPECT_TRUE(shell->log().empty()) << c.id;
    } else {
      EXPECT_EQ(active(), ids[c.position - 1]) << c.id;
      EXPECT_FALSE(expanded()) << c.id;
      // The last emitted payload must equal the view as it stands after the switch.
      EXPECT_EQ(shell->emitted().back().payload, serialize_view(get_view(app()))) << c.id;
      EXPECT_TRUE(shell->webview(instance_label(ids[c.position - 1]))->visible) << c.id;
    }
  }
}

TEST_F(MenuEventTest, NumbersFollowTheStoredOrderAtTheMomentOfTheChoice) {
  auto ids = three_instances();
  (void)remove_instance(app(), ids[0]);
  // After the first instance is removed, position 1 is the old second instance. Position 3 is now
  // past the count and is ignored.
  on_menu_event(app(), "inst-nr-1");
  EXPECT_EQ(active(), ids[1]);
  on_menu_event(app(), "inst-nr-3");
  EXPECT_EQ(active(), ids[1]);
  on_menu_event(app(), "inst-nr-2");
  EXPECT_EQ(active(), ids[2]);
}

TEST_F(MenuEventTest, BackAndReloadRunInTheActiveInstanceEvenUnderTheExpandedRail) {
  const auto ids = three_instances();
  (void)switch_instance(app(), ids[1]);
  set_state(ids[1], true);
  // Back and reload go to the active instance's web view even while the rail is expanded, and
  // neither of them emits a view.
  on_menu_event(app(), "zurueck");
  on_menu_event(app(), "neu-laden");
  EXPECT_EQ(evals(ids[1]), (std::vector<std::string>{"history.back()", "location.reload()"}));
  EXPECT_TRUE(evals(ids[0]).empty());
  EXPECT_TRUE(evals(ids[2]).empty());
  EXPECT_TRUE(expanded());  // the flag is neither read nor changed
  EXPECT_TRUE(shell->emitted().empty());

  // A failing evaluation is ignored.
  shell->fail("eval");
  // The evaluation fails, but the active instance stays as it was.
  on_menu_event(app(), "neu-laden");
  EXPECT_EQ(active(), ids[1]);
}

TEST_F(MenuEventTest, WithoutAnActiveWebViewNoItemDoesAnything) {
  // No instance at all.
  shell->clear_log();
  for (std::string id : {"zurueck", "neu-laden"}) {
    on_menu_event(app(), id);
    EXPECT_TRUE(shell->log().empty()) << id;
  }
  // Without any instance, every numbered slot is ignored.
  for (int n = 1; n <= INSTANCE_MENU_SLOTS; ++n) on_menu_event(app(), "inst-nr-" + std::to_string(n));
  EXPECT_TRUE(shell->log().empty());
  EXPECT_EQ(active(), "");

  // An active instance whose web view was never made, and one whose web view went with it.
  const auto ids = three_instances();
  // This instance is pushed straight into the store, so it never got a web view.
  state->store.lock()->instances.push_back({"i0000abcd", "X", "https://x.example/"});
  (void)remove_instance(app(), ids[2]);
  for (const std::string& id : {std::string("i0000abcd"), ids[2]}) {
    set_state(id, false);
    // The active instance has no web view here, so back and reload find nothing to run in and log
    // nothing.
    on_menu_event(app(), "zurueck");
    on_menu_event(app(), "neu-laden");
    EXPECT_TRUE(shell->log().empty()) << id;
    EXPECT_TRUE(evals(ids[0]).empty() && evals(ids[1]).empty()) << id;
  }
}

TEST_F(MenuEventTest, AddInstanceExpandsTheRailEvenWhenItIsExpanded) {
  const auto ids = three_instances();
  for (bool before : {false, true}) {
    set_state(ids[0], before);
    // Whether the rail was collapsed or already expanded, it ends up expanded, the active instance
    // stays, and exactly one view is emitted.
    on_menu_event(app(), "add-instance");
    EXPECT_TRUE(expanded());
    EXPECT_EQ(active(), ids[0]);
    ASSERT_EQ(shell->emitted().size(), 1u);
    EXPECT_EQ(shell->emitted()[0].payload, serialize_view(get_view(app())));
  }
}

TEST_F(MenuEventTest, UnknownIdsDoNothing) {
  const auto ids = three_instances();
  // Ids are matched exactly: any change in case, spacing or spelling, or a command name, is
  // ignored.
  for (std::string id : {"", "Zurueck", "zurück", "neu-laden ", " add-instance", "add-instance-2", "Updates", "quit",
                         "copy", "view", "get_view"}) {
    set_state(ids[0], false);
    on_menu_event(app(), id);
    EXPECT_TRUE(shell->log().empty()) << id;
    EXPECT_EQ(active(), ids[0]) << id;
    EXPECT_FALSE(expanded()) << id;
  }
}

TEST(MenuItemNumber, ParsesUnsignedDecimalsThatFitIn64Bits) {
  // UINT64_MAX still fits. Values above it are refused instead of wrapping around, and any number
  // of leading zeros is allowed after a '+'.
  EXPECT_EQ(parse_item_number("18446744073709551615"), std::optional<std::uint64_t>(UINT64_MAX));
  EXPECT_EQ(parse_item_number("+00000000000000000000000000007"), std::optional<std::uint64_t>(7));
  EXPECT_EQ(parse_item_number("18446744073709551620"), std::nullopt);
  EXPECT_EQ(parse_item_number("99999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace velmora::frame
