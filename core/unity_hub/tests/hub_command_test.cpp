/*
 * Runs a fake Unity Hub, a shell script in a temporary folder, and checks how its list of
 * installed editors is read. The first test covers the line parser alone; the others start a
 * process and look at the arguments it gets, its exit status, its output encoding and the time
 * limit. Results are compared as "version|path" lines made by `lines_of`.
 */
#include "core/unity_hub/hub_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

namespace brumo_vpm::unity_hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::TempDir;

// A stand-in for the Hub: a shell script with `body`.
fs::path fake_hub(const TempDir& dir, std::string_view body) { return dir.write_script("unityhub", body); }

std::vector<std::string> lines_of(const HubEditorList& editors) {
  std::vector<std::string> out;
  for (const auto& e : editors) out.push_back(e.version.to_string() + "|" + e.exe.string());
  return out;
}

TEST(HubCommand, OutputLines) {
  struct Row {
    std::string_view output;
    std::vector<std::string> expected;
  };
  // A line counts only if it begins with a version directly followed by a space; a comma, a tab or
  // a leading space there drops it without failing the rest. White space round the path is
  // trimmed, including a carriage return and the ideographic space U+3000. With nothing after
  // "installed at", the entry stays, with an empty path.
  const Row rows[] = {
      {"2022.3.22f1 , installed at /opt/Unity/2022.3.22f1/Editor/Unity\n",
       {"2022.3.22f1|/opt/Unity/2022.3.22f1/Editor/Unity"}},
      {"2022.3.22f1 , installed at /a\r\n2021.3.5f1 (Apple silicon) installed at \t /b \r",
       {"2022.3.22f1|/a", "2021.3.5f1|/b"}},
      {"2022.3.22f1, installed at /no-space-before-comma", {}},
      {" 2022.3.22f1 , installed at /leading-space", {}},
      {"2022.3.22f1\t, installed at /tab", {}},
      {"not a version installed at /x\nno marker here\n\n", {}},
      {"2019.4.31f1c1 installed at /china\u3000", {"2019.4.31f1c1|/china"}},
      {"2022.3.22f1 , installed at", {"2022.3.22f1|"}},
      {"", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    EXPECT_EQ(lines_of(parse_hub_editor_lines(row.output)), row.expected);
  }
}

TEST(HubCommand, RunsTheHubHeadlessAndReadsItsList) {
  TempDir dir;
  // The script saves its arguments, one per line, in a file beside itself, and writes to stderr to
  // show that this text stays out of the list.
  auto hub = fake_hub(dir,
                      "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                      "echo 'warming up' >&2\n"
                      "echo '2022.3.22f1 , installed at /e/2022.3.22f1/Editor/Unity'\n"
                      "echo '2021.3.5f1 , installed at /e/with space/Editor/Unity'\n");
  auto listed = list_editors_via_hub_command(hub);
  ASSERT_TRUE(listed.has_value()) << listed.error().describe();
  EXPECT_EQ(lines_of(*listed), (std::vector<std::string>{"2022.3.22f1|/e/2022.3.22f1/Editor/Unity",
                                                         "2021.3.5f1|/e/with space/Editor/Unity"}));
  EXPECT_EQ(dir.read("args"), "--\n--headless\neditors\n-i\n");
}

TEST(HubCommand, Failures) {
  struct Row {
    std::string_view body;
    std::string message;
  };
  // The first script prints a good line before it exits with 1, so output of a failed run is not
  // used. The second ends by a signal rather than an exit code. The third prints the bytes 0xFF
  // 0xFE, which no UTF-8 text contains, and this fails the whole listing instead of skipping one
  // line.
  const Row rows[] = {
      {"echo '2022.3.22f1 , installed at /e'\nexit 1\n", "Unity Hub failed to get installed unity versions"},
      {"kill -9 $$\n", "Unity Hub failed to get installed unity versions"},
      {"printf '\\377\\376 installed at /e\\n'\n", "invalid utf8 from unity hub"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    TempDir dir;
    auto listed = list_editors_via_hub_command(fake_hub(dir, row.body));
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().kind(), base::IoErrorKind::InvalidInput);
    EXPECT_EQ(listed.error().message(), row.message);
  }
  TempDir dir;
  auto missing = list_editors_via_hub_command(dir / "no-hub");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
}

TEST(HubCommand, AHubThatNeverFinishesIsStopped) {
  TempDir dir;
  // `exec` turns the shell into the sleeping process itself. Without it, killing the shell could
  // leave `sleep` behind as a child that holds the output open.
  auto hub = fake_hub(dir, "echo '2022.3.22f1 , installed at /e'\nexec sleep 1000\n");
  auto started = std::chrono::steady_clock::now();
  auto listed = list_editors_via_hub_command(hub, 500ms);
  ASSERT_FALSE(listed.has_value());
  EXPECT_NE(listed.error().message().find("did not finish within 500 ms"), std::string::npos)
      << listed.error().message();
  // A guard far below the Hub's 1000 s: the call does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, base::testing::kPatience);
}

TEST(HubCommand, ASlowHubIsWaitedFor) {
  TempDir dir;
  auto hub = fake_hub(dir, "sleep 1\necho '2022.3.22f1 , installed at /e'\n");
  // Here `kPatience` is the Hub's time limit, so it has to be longer than the script's one second.
  auto listed = list_editors_via_hub_command(hub, base::testing::kPatience);
  ASSERT_TRUE(listed.has_value()) << listed.error().describe();
  EXPECT_EQ(lines_of(*listed), std::vector<std::string>{"2022.3.22f1|/e"});
}

}  // namespace
}  // namespace brumo_vpm::unity_hub
