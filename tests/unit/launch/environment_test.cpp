// Which environment variables are the application's own: set by it, told apart from the
// user's, also after a restart that keeps the environment.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/launch/environment.h"

namespace velmora::platform::launch {
namespace {

constexpr const char* kName = "VELMORA_TEST_ENGINE_SETTING";

std::string value_of(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

struct CleanEnvironment : ::testing::Test {
  void SetUp() override {
    ::unsetenv(kName);
    ::unsetenv(OWN_VARIABLES_LIST);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(CleanEnvironment, AVariableTheApplicationSetsIsItsOwn) {
  EXPECT_TRUE(own_variables().empty());
  EXPECT_TRUE(set_own_variable(kName, "1"));
  EXPECT_EQ(value_of(kName), "1");
  EXPECT_EQ(own_variables(), (std::vector<std::string>{kName, OWN_VARIABLES_LIST}));
  // Set again, as a restarted process does with what it inherited: still one entry.
  EXPECT_TRUE(set_own_variable(kName, "2"));
  EXPECT_EQ(value_of(kName), "2");
  EXPECT_EQ(value_of(OWN_VARIABLES_LIST), kName);
  unset_own_variable(kName);
  EXPECT_EQ(value_of(kName), "(unset)");
  EXPECT_TRUE(own_variables().empty());
  EXPECT_EQ(value_of(OWN_VARIABLES_LIST), "(unset)");
}

TEST_F(CleanEnvironment, TheUsersOwnValueStaysAndIsNotTheApplications) {
  ::setenv(kName, "0", 1);
  EXPECT_FALSE(set_own_variable(kName, "1"));
  unset_own_variable(kName);
  EXPECT_EQ(value_of(kName), "0");
  EXPECT_TRUE(own_variables().empty());
  // A list that names other variables keeps them when one is added or taken away.
  ::setenv(OWN_VARIABLES_LIST, "A_OTHER::B_OTHER", 1);
  ::setenv("A_OTHER", "x", 1);
  EXPECT_EQ(own_variables(), (std::vector<std::string>{"A_OTHER", OWN_VARIABLES_LIST}));
  ::unsetenv(kName);
  EXPECT_TRUE(set_own_variable(kName, "1"));
  EXPECT_EQ(value_of(OWN_VARIABLES_LIST), std::string("A_OTHER:B_OTHER:") + kName);
  unset_own_variable("A_OTHER");
  EXPECT_EQ(value_of("A_OTHER"), "(unset)");
  EXPECT_EQ(value_of(OWN_VARIABLES_LIST), std::string("B_OTHER:") + kName);
}

}  // namespace
}  // namespace velmora::platform::launch
