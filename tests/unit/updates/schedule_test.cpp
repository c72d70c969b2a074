/*
 * Checks run_update_schedule's timing: one 5-second wait before the first check, then 21600
 * seconds (6 hours) after each check returns, with sleep and check injected so no real time
 * passes.
 */
#include <gtest/gtest.h>

#include "updates/check.h"

namespace velmora::updates {
namespace {

// Thrown from the fourth sleep to end the otherwise endless loop.
struct Stop {};

TEST(UpdateSchedule, FiveSecondsThenSixHoursAfterEachCheckReturned) {
  std::vector<std::string> events;
  int sleeps = 0;
  auto sleep = [&](std::chrono::seconds s) {
    events.push_back("sleep " + std::to_string(s.count()));
    // The fourth sleep throws before a fourth check, so events ends with "sleep 21600".
    if (++sleeps == 4) throw Stop{};
  };
  auto check = [&] { events.push_back("check"); };
  EXPECT_THROW(run_update_schedule(sleep, check), Stop);
  EXPECT_EQ(events, (std::vector<std::string>{"sleep 5", "check", "sleep 21600", "check", "sleep 21600", "check",
                                              "sleep 21600"}));
}

}  // namespace
}  // namespace velmora::updates
