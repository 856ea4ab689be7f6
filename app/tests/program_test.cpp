// The shipped program end to end, headless: its one line of output, the
// start-up script and commands through the real transport, log events, and a
// second start handing its command line over.

#include <regex>

#include <gtest/gtest.h>

#include "app/platform/tests/child_process.hpp"
#include "app/server/tests/client.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb {
namespace {

using base::testing::TempDir;
using quelb::testing::ChildProcess;
namespace st = quelb::server::testing;

const char* kProgram = QUELB_BINARY_DIR "/app/quelb";

// Reads messages until one satisfies `match`; nullopt when the connection ends.
template <class F>
std::optional<std::string> receive_until(st::WsClient& ws, F match) {
  while (auto message = ws.receive()) {
    if (match(*message)) return message;
  }
  return std::nullopt;
}

TEST(Program, HeadlessServesTheFrontEndAndTakesOverASecondStart) {
  TempDir dir;
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir / "data").string()},
                                            {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                            {"LANG", "de_DE.UTF-8"},
                                            {"LANGUAGE", ""},
                                            {"LC_ALL", ""},
                                            {"LC_MESSAGES", ""}};
  ChildProcess first({kProgram, "--headless"}, env);
  ASSERT_TRUE(first.started());
  auto line = first.read_line(std::chrono::seconds(30));
  ASSERT_TRUE(line);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*line, match, std::regex(R"(QUELB: http://127\.0\.0\.1:(\d+)/auth\?token=[0-9a-f]{64})")))
      << *line;
  auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
  std::string target = line->substr(line->find("/auth"));

  auto auth = st::http_get(port, target);
  ASSERT_EQ(auth.status, 303u);
  std::string cookie = auth.header(st::http::field::set_cookie);
  cookie = cookie.substr(0, cookie.find(';'));

  auto script = st::http_get(port, "/global-info.js", {{"Cookie", cookie}});
  ASSERT_EQ(script.status, 200u);
  EXPECT_TRUE(script.response.body().starts_with(R"(globalThis.brumoGlobalInfo = {"language":"de",)"))
      << script.response.body();
  EXPECT_NE(script.response.body().find(R"("version":"1.1.10")"), std::string::npos);

  st::WsClient ws(port, cookie, "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ws.open());
  ws.send(R"({"type":"listen","id":1,"event":"log"})");
  ASSERT_TRUE(receive_until(ws, [](const std::string& m) { return m.find(R"("listening")") != std::string::npos; }));
  ws.send(R"({"type":"invoke","id":2,"command":"util_get_log_entries"})");
  auto entries = receive_until(ws, [](const std::string& m) { return m.find(R"("id":2)") != std::string::npos; });
  ASSERT_TRUE(entries);
  EXPECT_NE(entries->find("logging to file"), std::string::npos) << *entries;
  ws.send(R"({"type":"invoke","id":3,"command":"environment_theme"})");
  auto theme = receive_until(ws, [](const std::string& m) { return m.find(R"("id":3)") != std::string::npos; });
  ASSERT_TRUE(theme);
  EXPECT_EQ(*theme, R"({"type":"ok","id":3,"value":"system"})");

  // A second start hands a relative path over, made absolute in its own folder.
  TempDir cwd;
  cwd.write("t.quelbtemplate", "{}");
  std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(cwd.path());
  ChildProcess second({kProgram, "--headless", "link", "t.quelbtemplate"}, env);
  std::filesystem::current_path(previous);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_FALSE(second.read_line(std::chrono::seconds(1))) << "a second start prints nothing";
  auto handed = receive_until(ws, [](const std::string& m) {
    return m.find("single instance remote procedure") != std::string::npos;
  });
  ASSERT_TRUE(handed);
  EXPECT_NE(handed->find((cwd / "t.quelbtemplate").string()), std::string::npos) << *handed;
  auto imported = receive_until(ws, [](const std::string& m) { return m.find("template file received") != std::string::npos; });
  ASSERT_TRUE(imported);

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

TEST(Program, UnknownOptionIsRefusedAtOnce) {
  ChildProcess program({kProgram, "--no-such-option"});
  EXPECT_EQ(program.wait(), 2);
}

}  // namespace
}  // namespace quelb
