// Every command of the table reaches a handler in the real program: a command
// group that start-up forgets to register answers "command not available
// yet", which no page test notices unless it happens to call that command.
// Each answer has the shape the front end's types give it.

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/commands/command_table.hpp"
#include "app/commands/tests/answer_schema.hpp"
#include "app/platform/tests/child_process.hpp"
#include "app/server/tests/client.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/io/environment_io.hpp"

namespace quelb {
namespace {

namespace json = boost::json;
namespace st = quelb::server::testing;
using commands::ArgKind;

// A value of the kind each argument takes that reaches the handler without
// changing anything outside the program's temporary home: paths and names
// that lead nowhere, empty lists, false and zero. Pickers are answered
// "cancel" by the scripted dialogs.
json::value argument_value(const commands::Param& param, const std::string& nowhere, int call) {
  if (param.key == "channel") return json::value(std::string("every-command-") + std::to_string(call));
  switch (param.kind) {
    case ArgKind::String: return json::value(nowhere);
    case ArgKind::Bool: return json::value(false);
    case ArgKind::U64:
    case ArgKind::U32: return json::value(0);
    case ArgKind::OptionalString:
    case ArgKind::OptionalStringList:
    case ArgKind::OptionalBool: return nullptr;
    case ArgKind::StringMap: return json::object();
    case ArgKind::EnumName: return json::value(std::string(param.names->values.front()));
    case ArgKind::StringList:
    case ArgKind::StringPairList:
    case ArgKind::EnumNameList:
    case ArgKind::RepositoryDescriptorList:
    case ArgKind::UserRepositoryRefList:
    case ArgKind::ImportDuplicatedList: return json::array();
  }
  return nullptr;
}

// The answers of the dispatcher and the transport that mean no handler ran:
// no handler registered, arguments refused, or a name the program lacks.
bool answered_without_handler(std::string_view command, const std::string& error) {
  return error.find("command not available yet") != std::string::npos ||
         error.find("invalid args") != std::string::npos ||
         error.find("Command " + std::string(command) + " not found") != std::string::npos;
}

// The front end's types give an answer shape to exactly the program's commands.
TEST(EveryCommand, HasAnAnswerShape) {
  std::vector<std::string> names;
  for (const auto& row : commands::command_table()) names.emplace_back(row.name);
  auto shaped = commands::testing::AnswerSchema::of_build().commands();
  std::sort(names.begin(), names.end());
  std::sort(shaped.begin(), shaped.end());
  EXPECT_EQ(shaped, names);
}

TEST(EveryCommand, ReachesAHandlerInTheRealProgram) {
  base::testing::TempDir dir;
  for (const char* folder : {"run", "data", "config", "cache"}) std::filesystem::create_directories(dir / folder);
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  const auto answers = dir.write("dialog-answers.txt", "");  // every dialog is cancelled
  // The official and curated repositories are switched off, so nothing leaves the machine.
  dir.write("data/" + std::string(brumo_vpm::io::kDataFolderName) + "/brumo/settings.json",
            R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
  // The update commands ask a server of the test's own, which has no release.
  base::testing::HttpServer releases;
  const std::map<std::string, std::string> env = {
      {"HOME", dir.path().string()},
      {"XDG_DATA_HOME", (dir / "data").string()},
      {"XDG_CONFIG_HOME", (dir / "config").string()},
      {"XDG_CACHE_HOME", (dir / "cache").string()},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"QUELB_TEST_DIALOG_ANSWERS", answers.string()},
      {"___QUELB_UPDATER_URL_OVERRIDE_DEBUG_ONLY_FEATURE_YOU_SHOULD_NOT_USE_THIS___", releases.url("/release.json")},
  };
  testing::ChildProcess program({QUELB_BINARY_DIR "/app/quelb_test_hooks", "--headless"}, env);
  ASSERT_TRUE(program.started());
  const auto line = program.read_line(base::testing::kPatience);
  ASSERT_TRUE(line);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(*line, match, std::regex(R"(QUELB: http://127\.0\.0\.1:(\d+)(/auth\?token=.*))")))
      << *line;
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
  st::WsClient ws(port, st::SignIn{st::token_of(match[2].str())}, "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ws.signed_in()) << ws.refused_status() << ws.hello() << ws.signed_in_answer();

  // All calls at once; the answers come by id in any order.
  const std::string nowhere = (dir / "nowhere").string();
  const auto table = commands::command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    json::object args;
    for (const auto& param : table[i].params()) args[param.key] = argument_value(param, nowhere, static_cast<int>(i));
    ws.send(json::serialize(
        json::object{{"type", "invoke"}, {"id", i}, {"command", table[i].name}, {"args", std::move(args)}}));
  }
  std::map<std::size_t, json::object> answers_by_id;
  while (answers_by_id.size() < table.size()) {
    const auto message = ws.receive();
    ASSERT_TRUE(message) << "the connection ended with " << answers_by_id.size() << " of " << table.size()
                         << " commands answered";
    json::object parsed = json::parse(*message).as_object();
    const auto type = parsed.at("type").as_string();
    if (type != "ok" && type != "err") continue;  // events of the program's own
    answers_by_id[parsed.at("id").to_number<std::size_t>()] = std::move(parsed);
  }

  const auto& schema = commands::testing::AnswerSchema::of_build();
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    const auto& answer = answers_by_id.at(i);
    if (answer.at("type") == "ok") {
      const std::string value = json::serialize(answer.at("value"));
      EXPECT_EQ(schema.check_answer(table[i].name, value), std::vector<std::string>{}) << value;
      continue;
    }
    const std::string error = json::serialize(answer.at("error"));
    EXPECT_FALSE(answered_without_handler(table[i].name, error)) << error;
    if (answer.at("error").is_object()) {
      EXPECT_EQ(schema.check_error(error), std::vector<std::string>{});
    }
  }
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace quelb
