// The per-page limits on their own, with a clock the test sets.

#include <gtest/gtest.h>

#include "frame/page_limits.h"

namespace velmora::frame {
namespace {

using namespace std::chrono_literals;

TEST(PageLimits, OneGrantPerPageAndActionPerInterval) {
  std::chrono::steady_clock::time_point now{};
  PageLimits limits([&] { return now; });
  const auto allow = [&](const char* page) { return limits.allow(page, PageAction::OpenBrowser); };

  struct Step {
    std::chrono::milliseconds at;  // since the start
    const char* page;
    bool allowed;
  } steps[] = {
      {0ms, "inst-a", true},
      {0ms, "inst-a", false},
      {0ms, "inst-b", true},  // each page has its own turn
      {999ms, "inst-a", false},
      {1000ms, "inst-a", true},  // a whole interval after the last grant
      {1500ms, "inst-a", false},
      {1999ms, "inst-a", false},  // refusals did not move the turn on
      {2000ms, "inst-a", true},
      {2000ms, "inst-b", true},
      {60000ms, "viewer-7", true},
      {60000ms, "viewer-7", false},
  };
  for (const Step& step : steps) {
    now = std::chrono::steady_clock::time_point{} + step.at;
    EXPECT_EQ(allow(step.page), step.allowed) << step.page << " at " << step.at.count() << " ms";
  }
}

// Viewers count with the instance they were opened for, also through a viewer that opened
// them; a viewer that has gone is forgotten at the next adoption, so its label counts alone.
TEST(PageLimits, ViewersShareTheirInstancesTurnWhileTheyAreOpen) {
  std::chrono::steady_clock::time_point now{};
  PageLimits limits([&] { return now; });
  limits.adopt("viewer-0", "inst-a", {"main"});
  limits.adopt("viewer-1", "viewer-0", {"main", "viewer-0"});
  EXPECT_TRUE(limits.allow("viewer-1", PageAction::OpenBrowser));
  EXPECT_FALSE(limits.allow("inst-a", PageAction::OpenBrowser));
  EXPECT_FALSE(limits.allow("viewer-0", PageAction::OpenBrowser));
  EXPECT_TRUE(limits.allow("viewer-0", PageAction::OpenViewer));  // each action has its own turn
  EXPECT_TRUE(limits.allow("inst-b", PageAction::OpenBrowser));

  now += 1s;
  limits.adopt("viewer-2", "inst-b", {"main", "viewer-1"});  // viewer-0 has gone
  EXPECT_TRUE(limits.allow("viewer-0", PageAction::OpenBrowser));
  EXPECT_TRUE(limits.allow("viewer-1", PageAction::OpenBrowser));
  EXPECT_FALSE(limits.allow("inst-a", PageAction::OpenBrowser));
  EXPECT_FALSE(limits.allow("viewer-2", PageAction::OpenViewer) && limits.allow("inst-b", PageAction::OpenViewer));
}

}  // namespace
}  // namespace velmora::frame
