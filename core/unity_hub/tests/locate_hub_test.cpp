/*
 * Checks how the Unity Hub executable is found: the configured path first, then a list of
 * candidates in order. `find_unity_hub` takes the settings as input and also writes a newly found
 * path back to them, so the tests look at both the return value and the settings afterwards. The
 * last test checks the candidate list built from the environment.
 */
#include "core/unity_hub/locate_hub.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/testing/temp_dir.hpp"

namespace brumo_vpm::unity_hub {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

class LocateHub : public ::testing::Test {
 protected:
  LocateHub() : io(dir.path()) {
    candidates = {dir / "flatpak-user/com.unity.UnityHub", dir / "flatpak-system/com.unity.UnityHub",
                  dir / "opt/unityhub"};
  }
  TempDir dir;
  io::DefaultEnvironmentIo io;
  std::vector<fs::path> candidates;
  environment::VpmSettings settings;
};

TEST_F(LocateHub, AConfiguredFileIsTheAnswerAndNothingElseIsLookedAt) {
  auto configured = dir.write("my-hub", "any file");
  // A candidate exists as well, so the test would notice if it were preferred to the configured
  // file.
  dir.write("opt/unityhub", "hub");
  settings.path_to_unity_hub = configured.string();
  EXPECT_EQ(find_unity_hub(settings, io, candidates), configured.string());
  EXPECT_EQ(settings.path_to_unity_hub, configured.string());
}

TEST_F(LocateHub, TheFirstExistingCandidateReplacesAMissingConfiguredPath) {
  dir.write("flatpak-system/com.unity.UnityHub", "hub");
  dir.write("opt/unityhub", "hub");
  // The first candidate's path exists but is a folder, so the second one has to win, and the third
  // shows that the search stops there.
  fs::create_directories(dir / "flatpak-user/com.unity.UnityHub");  // a folder is no executable
  settings.path_to_unity_hub = (dir / "gone").string();
  auto found = find_unity_hub(settings, io, candidates);
  EXPECT_EQ(found, (dir / "flatpak-system/com.unity.UnityHub").string());
  EXPECT_EQ(settings.path_to_unity_hub, *found);
}

TEST_F(LocateHub, NothingFoundLeavesTheSettingsAlone) {
  // Once with no path set and once with an outdated one, which has to survive a search without
  // result.
  for (std::string old : {"", "/gone/unityhub"}) {
    SCOPED_TRACE(old);
    settings.path_to_unity_hub = old;
    EXPECT_EQ(find_unity_hub(settings, io, candidates), std::nullopt);
    EXPECT_EQ(settings.path_to_unity_hub, old);
  }
}

#ifndef _WIN32
TEST(LocateHubCandidates, FlatpakExportsFirstThenTheClassicInstall) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", "/data", 1);
  auto candidates = unity_hub_candidates_from_environment();
  // The variable is restored before the check, so a failed comparison cannot leave it changed for
  // later tests.
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(candidates,
            (std::vector<fs::path>{"/data/flatpak/exports/bin/com.unity.UnityHub",
                                   "/var/lib/flatpak/exports/bin/com.unity.UnityHub", "/opt/unityhub/unityhub"}));
}
#endif

}  // namespace
}  // namespace brumo_vpm::unity_hub
