// Streamed commands end to end: a front end on the real WebSocket listens on
// its channel, calls, and reads the answer, the progress, the end, or cancels.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/async_command.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/server/server.hpp"
#include "app/server/tests/client.hpp"
#include "base/log.hpp"

namespace quelb::server {
namespace {

using commands::CommandContext;
using commands::CommandResult;
using commands::Json;
namespace async_command = commands::async_command;

// Each test gets its own server, dispatcher and token, so a handler registered in one test, even
// under the same command name, is unknown to the next.
class StreamedCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig config;
    config.dispatcher = &dispatcher_;
    config.startup_script = [](std::string_view) { return ScriptAnswer{}; };
    auto started = server_.start(std::move(config));
    ASSERT_TRUE(started.has_value()) << started.error().describe();
    // The 6 is the length of "token="; the token runs from there to the end of the URL, so it has
    // to be the last parameter.
    const std::string token = started->auth_url.substr(started->auth_url.find("token=") + 6);
    port_ = started->port;
    token_ = token;
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }

  // Waits for the reply to each listen before sending the next, so the returned client has none of
  // them unread and the first message a test reads belongs to its own call. The ids 100 to 102
  // stay clear of the 1 and 2 the tests use.
  testing::WsClient subscribed(const std::string& channel) {
    testing::WsClient client(port_, testing::SignIn{token_}, origin_);
    EXPECT_TRUE(client.signed_in());
    int id = 100;
    for (const char* suffix : {":progress", ":finished", ":cancelled"}) {
      client.send(R"({"type":"listen","id":)" + std::to_string(id++) + R"(,"event":")" + channel + suffix + "\"}");
      EXPECT_TRUE(client.receive().value_or("").starts_with(R"({"type":"listening")"));
    }
    return client;
  }

  // Messages until one contains `last`.
  static std::vector<std::string> read_until(testing::WsClient& client, std::string_view last) {
    std::vector<std::string> messages;
    // An empty receive() also ends the loop; the caller then gets what arrived so far, and its
    // comparison shows what is missing.
    while (auto message = client.receive()) {
      messages.push_back(*message);
      if (message->find(last) != std::string::npos) break;
    }
    return messages;
  }

  // Members are destroyed in reverse order: server_ goes before the dispatcher_ whose address it
  // was given, and log_ captures until both are gone.
  base::ScopedLogCapture log_;
  commands::Dispatcher dispatcher_{{.version = "1.1.10", .workers = 4}};
  Server server_;
  std::uint16_t port_ = 0;
  std::string token_, origin_;
};

TEST_F(StreamedCommandTest, ReportsProgressAndFinishes) {
  dispatcher_.register_handler("project_create_backup", [](CommandContext& context) {
    return async_command::run(
        context, async_command::Step::next([](async_command::Context& stream) -> CommandResult {
          for (std::uint64_t i = 1; i <= 3; ++i) {
            (void)stream.emit_progress(async_command::FileCopyProgress{3, i, "f" + std::to_string(i)}.to_json());
          }
          return Json::null();
        }));
  });
  auto client = subscribed("async_call:1_a");
  client.send(
      R"({"type":"invoke","id":1,"command":"project_create_backup","args":{"channel":"async_call:1_a","projectPath":"/p"}})");
  auto messages = read_until(client, "async_call:1_a:finished");
  // The whole list is compared in order, so the test also fixes that Started is answered before
  // the first progress and that nothing comes twice.
  const std::vector<std::string> expected = {
      R"({"type":"ok","id":1,"value":{"type":"Started"}})",
      R"({"type":"event","event":"async_call:1_a:progress","payload":{"total":3,"proceed":1,"last_proceed":"f1"}})",
      R"({"type":"event","event":"async_call:1_a:progress","payload":{"total":3,"proceed":2,"last_proceed":"f2"}})",
      R"({"type":"event","event":"async_call:1_a:progress","payload":{"total":3,"proceed":3,"last_proceed":"f3"}})",
      R"({"type":"event","event":"async_call:1_a:finished","payload":{"type":"Success","value":null}})",
  };
  EXPECT_EQ(messages, expected);
}

TEST_F(StreamedCommandTest, ACancelSentRightBehindTheCallStopsIt) {
  std::atomic<int> progress_sent{0};
  dispatcher_.register_handler("project_create_backup", [&](CommandContext& context) {
    return async_command::run(context, async_command::Step::next([&](async_command::Context& stream) -> CommandResult {
                                // The work has no end of its own: if the cancel did not reach
                                // stopped(), the loop would go on and no cancelled event would
                                // come.
                                while (!stream.stopped()) {
                                  (void)stream.emit_progress("1");
                                  ++progress_sent;
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                }
                                // Returned after a cancel, this value must not show up as a
                                // finished event; the last check of the test looks for that.
                                return Json::null();
                              }));
  });
  auto client = subscribed("async_call:2_b");
  client.send(
      R"({"type":"invoke","id":1,"command":"project_create_backup","args":{"channel":"async_call:2_b","projectPath":"/p"}})");
  client.send(R"({"type":"emit","event":"async_call:2_b:cancel"})");
  // The answer may come before or after the end, as the cancel may overtake
  // the start of the work.
  std::vector<std::string> messages;
  bool answered = false, cancelled = false;
  // Reads on until both the answer and the end are in, whichever is first; stopping at one would
  // leave the other to be read as the reply to call 2.
  while (!(answered && cancelled)) {
    auto message = client.receive();
    ASSERT_TRUE(message.has_value());
    messages.push_back(*message);
    answered = answered || message->starts_with(R"({"type":"ok","id":1,)");
    cancelled = cancelled || message->find("async_call:2_b:cancelled") != std::string::npos;
  }
  EXPECT_NE(std::find(messages.begin(), messages.end(), R"({"type":"ok","id":1,"value":{"type":"Started"}})"),
            messages.end());
  // Nothing of the stream follows its end.
  auto end = std::find(messages.begin(), messages.end(),
                       R"({"type":"event","event":"async_call:2_b:cancelled","payload":null})");
  ASSERT_NE(end, messages.end());
  // If cancelled came before the answer, that answer is the one message allowed here; a late
  // progress event fails.
  for (auto it = end + 1; it != messages.end(); ++it) EXPECT_TRUE(it->starts_with(R"({"type":"ok")")) << *it;
  client.send(R"({"type":"invoke","id":2,"command":"util_get_version"})");
  // The socket keeps order, so progress sent after the end but before this answer would be
  // received here in place of the version.
  EXPECT_EQ(client.receive(), R"({"type":"ok","id":2,"value":"1.1.10"})");
  for (const auto& message : messages) EXPECT_EQ(message.find(":finished"), std::string::npos) << message;
}

}  // namespace
}  // namespace quelb::server
