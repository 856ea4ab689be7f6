/*
 * Checks call_unity_for_version against small shell scripts, so no Unity install is needed. Most
 * scripts print some text or end in a certain way, and the tests compare the parsed version or the
 * error kind and message. One script never ends, to test the time limit, and another records its
 * arguments. Each case has its own temporary folder, so nothing carries over to the next.
 */
#include "core/unity_hub/call_unity.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/testing/temp_dir.hpp"

namespace brumo_vpm::unity_hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::TempDir;

// A stand-in for the editor: a shell script with `body`.
fs::path fake_unity(const TempDir& dir, std::string_view body) { return dir.write_script("Editor/Unity", body); }

TEST(CallUnityForVersion, TheFirstWordOfStandardOutputIsTheVersion) {
  struct Row {
    std::string body;
    std::string version;
  };
  for (const Row& row : {
           // The carriage return must end the word just as a space does, or it would become part
           // of the version.
           Row{"printf '2022.3.22f1\\r\\n'", "2022.3.22f1"},
           Row{"printf '6000.0.23f1 (1c4764c07fb4)\\n'", "6000.0.23f1"},
           Row{"printf '2022.3.22f1c1'; echo 'noise' >&2", "2022.3.22f1c1"},
           // More than is kept: the version is at the start, so it still reads.
           Row{"printf '2019.4.31f1 '; head -c 200000 /dev/zero", "2019.4.31f1"},
       }) {
    SCOPED_TRACE(row.body);
    TempDir dir;
    auto version = call_unity_for_version(fake_unity(dir, row.body));
    ASSERT_TRUE(version) << version.error().message();
    EXPECT_EQ(version->to_string(), row.version);
  }
}

// The exit status outranks the output: the first row prints a good version and still fails. Bytes
// that are not UTF-8 are left out of the message, unlike "hello".
TEST(CallUnityForVersion, FailuresAreReportedWithTheirMessage) {
  struct Row {
    std::string body;
    std::string message;
  };
  for (const Row& row : {
           Row{"echo 2022.3.22f1; exit 1", "Unity exists with non zero value: exit code: 1"},
           Row{"exit 255", "Unity exists with non zero value: exit code: 255"},
           Row{"kill -SEGV $$", "Unity exists with non zero value: signal 11"},
           Row{"true", "invalid version: "},
           Row{"echo hello", "invalid version: hello"},
           Row{"printf '\\377\\376 2022.3.22f1'", "invalid version"},
       }) {
    SCOPED_TRACE(row.body);
    TempDir dir;
    auto version = call_unity_for_version(fake_unity(dir, row.body));
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().kind(), base::IoErrorKind::InvalidInput);
    EXPECT_EQ(version.error().message(), row.message);
  }
}

TEST(CallUnityForVersion, AProgramThatNeverExitsIsStoppedAndReported) {
  TempDir dir;
  // exec puts sleep in the place of the shell, so stopping the program stops sleep itself and
  // leaves no child holding the output open.
  auto version = call_unity_for_version(fake_unity(dir, "echo 2022.3.22f1\nexec sleep 1000\n"), 300ms);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().kind(), base::IoErrorKind::Other);
  EXPECT_NE(version.error().message().find("did not finish"), std::string::npos) << version.error().message();
}

TEST(CallUnityForVersion, AMissingProgramIsNotFound) {
  TempDir dir;
  auto version = call_unity_for_version(dir / "Editor/Unity");
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().kind(), base::IoErrorKind::NotFound);
}

TEST(CallUnityForVersion, TheEditorGetsTheVersionArgumentsAndAFreshBareProjectName) {
  TempDir dir;
  const fs::path seen = dir / "args";
  // If standard input held a line, "stdin not empty" would be printed before the version and the
  // call would fail.
  auto unity = fake_unity(dir, "for a in \"$@\"; do echo \"$a\"; done > '" + seen.string() +
                                   "'\nread -r line && echo 'stdin not empty'\necho 2022.3.22f1\n");
  ASSERT_TRUE(call_unity_for_version(unity));
  const std::string args = TempDir::read_file(seen);
  // The project name must be a random (version 4) UUID: its third group starts with 4, its fourth
  // with 8, 9, a or b.
  static const std::regex expected(
      "-version\n-batchmode\n-quit\n-noUpm\n-nographics\n-projectPath\n"
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n-logfile\n");
  EXPECT_TRUE(std::regex_match(args, expected)) << args;
  // "-projectPath" and its newline take 13 characters and the UUID 36, so this cuts out the name
  // and checks that no such folder was made beside the editor.
  EXPECT_FALSE(fs::exists(dir / "Editor" / args.substr(args.find("-projectPath\n") + 13, 36)));
}

}  // namespace
}  // namespace brumo_vpm::unity_hub
