/*
 * Drives streamed commands from the call to the last event on their channel. A handler gives
 * `async_command::run` the outcome of its preparation: an error, a final value, or a continuation
 * that works on after the call has been answered with `Started`. The tests read two outputs, the
 * answer of the call and the events of the hub, whose names are the channel from the arguments
 * plus a suffix such as `:progress` or `:cancelled`. Latches fix the order between the worker
 * threads and the test thread, so the event lists can be compared exactly.
 */
#include "app/commands/async_command.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands/tests/call_helper.hpp"
#include "app/commands/tests/event_log.hpp"
#include "base/log.hpp"
#include "base/testing/wait.hpp"

namespace quelb::commands {
namespace {

using testing::call_any_answer;
using testing::EventLog;

class AsyncCommandTest : public ::testing::Test {
 protected:
  base::ScopedLogCapture log_;
  Dispatcher dispatcher_{{.version = "1.1.10", .workers = 2}};
  // Must stay below `dispatcher_`: members are built in the order they are declared, and this one
  // takes its hub from the dispatcher.
  EventLog events_{dispatcher_.events()};
};

constexpr std::string_view kBackup = "project_create_backup";
const std::string kArgs = R"({"channel":"async_call:1_ab","projectPath":"/p"})";

TEST_F(AsyncCommandTest, AFailedPreparationRejectsTheCallAndSendsNothing) {
  dispatcher_.register_handler(kBackup, [](CommandContext& context) {
    return async_command::run(context, std::unexpected(CommandError::unrecoverable("cannot prepare")));
  });
  auto answer = call_any_answer(dispatcher_, std::string(kBackup), kArgs);
  EXPECT_EQ(answer->kind, Answer::Kind::Rejected);
  EXPECT_EQ(answer->json, R"({"type":"Unrecoverable","message":"cannot prepare"})");
  EXPECT_TRUE(events_.all().empty());
  // A call that was rejected has nothing to cancel, so no listener may stay behind on its channel.
  EXPECT_EQ(dispatcher_.events().listener_count("async_call:1_ab:cancel"), 0u);
}

TEST_F(AsyncCommandTest, AFinalValueFromThePreparationIsTheAnswer) {
  dispatcher_.register_handler(kBackup, [](CommandContext& context) {
    return async_command::run(context, async_command::Step::returns(Json::string("done")));
  });
  auto answer = call_any_answer(dispatcher_, std::string(kBackup), kArgs);
  EXPECT_EQ(answer->kind, Answer::Kind::Ok);
  // `Result` tells the caller that the value is already here, whereas `Started` means it will come
  // later in a `:finished` event.
  EXPECT_EQ(answer->json, R"({"type":"Result","value":"done"})");
  EXPECT_TRUE(events_.all().empty());
}

TEST_F(AsyncCommandTest, AContinuationAnswersStartedThenReportsAndFinishes) {
  struct Row {
    const char* name;
    CommandResult result;
    std::string finished;
  };
  const Row rows[] = {
      {"success", Json::null(), R"(async_call:1_ab:finished {"type":"Success","value":null})"},
      {"failure", std::unexpected(CommandError::unrecoverable("copy failed")),
       R"(async_call:1_ab:finished {"type":"Failed","value":{"type":"Unrecoverable","message":"copy failed"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A log for each row, so that the exact comparison at the end does not see the events of the
    // row before.
    EventLog events(dispatcher_.events());
    std::latch answered(1);
    // The second row registers the same name again and expects its own result, so the later
    // handler has to replace the earlier one, whose captured locals ended with its row.
    dispatcher_.register_handler(kBackup, [&](CommandContext& context) {
      return async_command::run(context, async_command::Step::next([&](async_command::Context& stream) {
                                  answered.wait();  // the call is answered before the work goes on
                                  for (std::uint64_t i = 1; i <= 2; ++i) {
                                    // The fields are total, proceed and last_proceed in that
                                    // order: with i = 1 the event reads 2, 1 and `Assets/1`.
                                    async_command::FileCopyProgress progress{2, i, "Assets/" + std::to_string(i)};
                                    EXPECT_TRUE(stream.emit_progress(progress.to_json()).has_value());
                                  }
                                  return row.result;
                                }));
    });
    std::promise<Answer> promise;
    Call c{std::string(kBackup), kArgs, [&](Answer answer) {
             promise.set_value(std::move(answer));
             // Frees the continuation only once the answer is stored. If the answer waited for the
             // continuation to end, neither would ever go on and the test would hang.
             answered.count_down();
           }};
    ASSERT_TRUE(dispatcher_.invoke(c));
    auto answer = promise.get_future().get();
    EXPECT_EQ(answer.json, R"({"type":"Started"})");
    // The cancel listener goes with the task.
    EXPECT_TRUE(
        base::testing::eventually([&] { return dispatcher_.events().listener_count("async_call:1_ab:cancel") == 0; }));
    // The log is compared after the wait above, so `:finished` has to be sent before the cancel
    // listener goes.
    const std::vector<std::string> expected = {
        R"(async_call:1_ab:progress {"total":2,"proceed":1,"last_proceed":"Assets/1"})",
        R"(async_call:1_ab:progress {"total":2,"proceed":2,"last_proceed":"Assets/2"})",
        row.finished,
    };
    EXPECT_EQ(events.all(), expected);
  }
}

TEST_F(AsyncCommandTest, ACancelRightAfterTheCallStopsItBeforeItStarts) {
  // The only other worker is busy, so the streamed call waits in the queue
  // when its cancel arrives.
  Dispatcher dispatcher({.version = "1.1.10", .workers = 1});
  EventLog events(dispatcher.events());
  // `busy` shows that the blocker has taken the only worker, and `release` holds it there until
  // the cancel has been sent.
  std::latch busy(1), release(1);
  dispatcher.register_handler("environment_language", [&](CommandContext&) -> CommandResult {
    busy.count_down();
    release.wait();
    return Json::string("en");
  });
  // Atomic because the continuation would set it on a worker while the test thread reads it.
  std::atomic<bool> continued{false};
  dispatcher.register_handler(kBackup, [&](CommandContext& context) {
    return async_command::run(context, async_command::Step::next([&](async_command::Context&) -> CommandResult {
                                continued = true;
                                return Json::null();
                              }));
  });
  Call blocker{"environment_language", "{}", [](Answer) {}};
  ASSERT_TRUE(dispatcher.invoke(blocker));
  busy.wait();

  std::promise<Answer> promise;
  Call c{std::string(kBackup), kArgs, [&](Answer answer) { promise.set_value(std::move(answer)); }};
  ASSERT_TRUE(dispatcher.invoke(c));
  // The worker is still held here, so the cancel listener has to exist by the time `invoke`
  // returns, not only when the queued call gets its turn.
  ASSERT_TRUE(dispatcher.events().emit("async_call:1_ab:cancel", "null").has_value());
  release.count_down();
  // Even a call cancelled in the queue is answered with `Started`; the page learns of the cancel
  // from the `:cancelled` event alone.
  EXPECT_EQ(promise.get_future().get().json, R"({"type":"Started"})");
  EXPECT_FALSE(continued);
  // Back-end listeners hear an event before the front ends do.
  const std::vector<std::string> expected = {"async_call:1_ab:cancelled null", "async_call:1_ab:cancel null"};
  EXPECT_EQ(events.all(), expected);
}

TEST_F(AsyncCommandTest, ACancelDuringTheWorkEndsTheStreamWithCancelledOnly) {
  // Makes sure the cancel arrives while the continuation runs; without it this could turn into the
  // case of the test before.
  std::latch running(1);
  dispatcher_.register_handler(kBackup, [&](CommandContext& context) {
    return async_command::run(context, async_command::Step::next([&](async_command::Context& stream) {
                                running.count_down();
                                while (!stream.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                // The cancel has already ended the stream, so this value must
                                // appear neither in a `:finished` event nor in the answer.
                                return CommandResult(Json::string("too late"));
                              }));
  });
  std::promise<Answer> promise;
  Call c{std::string(kBackup), kArgs, [&](Answer answer) { promise.set_value(std::move(answer)); }};
  ASSERT_TRUE(dispatcher_.invoke(c));
  running.wait();
  ASSERT_TRUE(dispatcher_.events().emit("async_call:1_ab:cancel", "null").has_value());
  EXPECT_EQ(promise.get_future().get().json, R"({"type":"Started"})");
  ASSERT_TRUE(
      base::testing::eventually([&] { return dispatcher_.events().listener_count("async_call:1_ab:cancel") == 0; }));
  // A second cancel after the end finds no stream.
  ASSERT_TRUE(dispatcher_.events().emit("async_call:1_ab:cancel", "null").has_value());
  // The last entry is the second cancel itself. It has no `:cancelled` before it, because the
  // listener that would send one is gone.
  const std::vector<std::string> expected = {"async_call:1_ab:cancelled null", "async_call:1_ab:cancel null",
                                             "async_call:1_ab:cancel null"};
  EXPECT_EQ(events_.all(), expected);
}

// `cancel` and `claim_finish` compete for one ending: the first call gets true and each later one
// false. The loser changes nothing, so a cancel after the finish does not request a stop either.
TEST_F(AsyncCommandTest, AStreamCancelsOrFinishesOnce) {
  EventHub hub;
  EventLog events(hub);
  auto finished = async_command::Stream::open(hub, "c1");
  EXPECT_TRUE(finished->claim_finish());
  EXPECT_FALSE(finished->cancel());
  EXPECT_FALSE(finished->stop_token().stop_requested());

  auto cancelled = async_command::Stream::open(hub, "c2");
  EXPECT_TRUE(cancelled->cancel());
  EXPECT_FALSE(cancelled->cancel());
  EXPECT_FALSE(cancelled->claim_finish());
  EXPECT_TRUE(cancelled->stop_token().stop_requested());
  // Only the cancel that won sends an event; `claim_finish` on c1 leaves the log empty, since it
  // claims the ending without announcing it.
  EXPECT_EQ(events.all(), std::vector<std::string>{"c2:cancelled null"});
}

TEST_F(AsyncCommandTest, RefusesAChannelThatCannotNameEventsBeforeAnyWork) {
  // A plain bool is enough, because the answer reaches the test through a future after the handler
  // has returned.
  bool ran = false;
  dispatcher_.register_handler(kBackup, [&](CommandContext&) -> CommandResult {
    ran = true;
    return Json::null();
  });
  // Room is kept for `:cancelled`, at 10 characters the longest suffix used here (`:progress` and
  // `:finished` have 9, `:cancel` 7). One more `c` would make that event name too long, so the
  // channel is refused up front.
  const std::string longest(kMaxEventNameLength - std::string_view(":cancelled").size(), 'c');
  struct Row {
    std::string channel;
    bool accepted;
  };
  const Row rows[] = {
      {"async_call:1700000000000_k3j", true},
      {longest, true},
      {longest + "c", false},
      {"", false},
      {"with space", false},
      {"dot.", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.channel);
    ran = false;
    auto answer = call_any_answer(dispatcher_, std::string(kBackup),
                                  R"({"channel":")" + row.channel + R"(","projectPath":"/p"})");
    EXPECT_EQ(ran, row.accepted);
    if (!row.accepted) {
      // The refusal is a bare JSON string rather than an object with a `type`, which is how the
      // dispatcher's own rejections differ from those of a handler.
      EXPECT_EQ(answer->json,
                "\"invalid args `channel` for command `project_create_backup`: not a name events can carry\"");
    }
  }
  EXPECT_TRUE(events_.all().empty());
}

}  // namespace
}  // namespace quelb::commands
