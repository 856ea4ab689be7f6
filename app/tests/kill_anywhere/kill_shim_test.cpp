// The harness's own parts against the real program: the shim counts the
// program's file writes only while armed, kills it just before the chosen
// one, and gives it a full disk from the chosen one on.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "app/tests/kill_anywhere/harness.hpp"

namespace quelb::kill_anywhere {
namespace {

// A setting of the window's, saved whole into the data folder.
std::optional<Answer> set_language(Program& program, std::string_view language) {
  return program.call("environment_set_language", {{"language", language}});
}

TEST(KillShim, CountsOnlyWhileArmedAndKillsJustBeforeTheChosenCall) {
  Home home;
  Shim shim;
  std::uint64_t one_save = 0;
  {
    Program program(home, &shim);
    ASSERT_TRUE(program.ready());
    ASSERT_TRUE(set_language(program, "de"));
    EXPECT_EQ(shim.count(), 0u) << "counted before it was armed";
    shim.arm();
    auto saved = set_language(program, "ja");
    shim.disarm();
    ASSERT_TRUE(saved && saved->ok);
    one_save = shim.count();
    // A whole-file save opens, writes, syncs, closes and renames at least.
    EXPECT_GE(one_save, 5u);
    EXPECT_EQ(program.stop(), 0);
  }
  // Points the save reaches by itself: work at start (the refresh of the
  // editors) may count beside it, on a busy machine, so its count is a bound.
  for (const std::uint64_t point : {std::uint64_t{1}, std::uint64_t{4}}) {
    SCOPED_TRACE("kill at call " + std::to_string(point));
    shim.reset();
    Program program(home, &shim);
    ASSERT_TRUE(program.ready());
    shim.arm(point);
    EXPECT_FALSE(set_language(program, "ko")) << "the program answered: it was not killed";
    EXPECT_EQ(program.wait_for_end(), 128 + SIGKILL);
    EXPECT_GE(shim.count(), point);
    EXPECT_FALSE(shim.at_call().empty());
  }
}

TEST(KillShim, AFullDiskFailsTheWritesFromTheChosenCallOn) {
  Home home;
  Shim shim;
  Program program(home, &shim);
  ASSERT_TRUE(program.ready());
  shim.arm(0, 1);
  auto refused = set_language(program, "fr");
  shim.disarm();
  ASSERT_TRUE(refused) << "the program ended on a full disk";
  EXPECT_FALSE(refused->ok);
  EXPECT_NE(refused->error_text().find("No space left on device"), std::string::npos) << refused->error_text();
  EXPECT_GE(shim.refused(), 1u);
  // With room again, the same save goes through.
  auto saved = set_language(program, "fr");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->ok) << saved->error_text();
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace quelb::kill_anywhere
