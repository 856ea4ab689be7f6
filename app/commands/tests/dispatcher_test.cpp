/*
 * Follows a call through the dispatcher: the name is looked up in the command table, a handler
 * registered by the test may run, and its result, error or exception comes back as one Answer
 * holding JSON text. A name outside the table gives no Answer at all, which is different from a
 * Rejected one. Handlers and answer callbacks often capture test locals by reference, so a test
 * waits for its answers before those locals go away. Latches and promises fix the order where
 * worker threads take part.
 */
#include "app/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <latch>
#include <thread>

#include "app/commands/tests/call_helper.hpp"
#include "app/deep_links/deep_link_support.hpp"
#include "base/log.hpp"
#include "base/testing/wait.hpp"

namespace quelb::commands {
namespace {

using testing::call_any_answer;

Dispatcher::Options options() { return {.version = "1.1.10", .workers = 4}; }

TEST(CommandTable, HoldsEveryCommandOnce) {
  for (const auto& row : command_table()) {
    SCOPED_TRACE(row.name);
    // Compares addresses, not names: if two rows shared a name, the lookup could return just one
    // of them and the other would fail here. The loop must therefore bind rows by reference, as a
    // copy would never match.
    EXPECT_EQ(find_command(row.name), &row);
    // Both bounds are inclusive. A new command with a name outside 9 to 49 characters needs them
    // changed.
    EXPECT_GE(row.name.size(), 9u);
    EXPECT_LE(row.name.size(), 49u);
    // The empty test comes first because indexing an empty view is undefined, and the cast keeps a
    // non-ASCII byte from reaching islower as a negative value.
    for (const auto& param : row.params()) {
      SCOPED_TRACE(param.key);
      // Keys are lower camel case: the page sends them as they stand.
      EXPECT_TRUE(!param.key.empty() && std::islower(static_cast<unsigned char>(param.key[0])));
      EXPECT_EQ(param.key.find('_'), std::string_view::npos);
    }
    // The channel has to be the first parameter, not merely present. The ASSERT protects the index
    // 0; when it fails it leaves the whole test, so later rows go unchecked.
    if (row.mode == RunMode::Streamed) {
      // The channel is what the stream's events are named after.
      ASSERT_FALSE(row.params().empty());
      EXPECT_EQ(row.params()[0].key, "channel");
    }
  }
}

TEST(Dispatcher, LeavesUnknownNamesToTheTransport) {
  Dispatcher dispatcher(options());
  // Near misses of a name: a trailing space, other case, the last letter missing. Lookup is exact,
  // with no trimming or case folding.
  for (std::string_view name : {"util_open ", "UTIL_OPEN", "util_ope", "", "Command"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call_any_answer(dispatcher, std::string(name)).has_value());
  }
}

TEST(Dispatcher, AnswersTheVersionWhateverTheArguments) {
  Dispatcher dispatcher(options());
  // Even text that is no JSON gets the version, so this command must answer before its arguments
  // are parsed.
  for (std::string_view args : {"{}", R"({"x":1})", "[1,2]", "not json"}) {
    SCOPED_TRACE(args);
    auto answer = call_any_answer(dispatcher, "util_get_version", std::string(args));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, Answer::Kind::Ok);
    EXPECT_EQ(answer->json, "\"1.1.10\"");
  }
}

TEST(Dispatcher, ClearsAndReducesTheNonToastedImportCount) {
  Dispatcher dispatcher(options());
  // A reference to a counter that lives outside the dispatcher, so its value carries over between
  // calls; each part below stores its own starting value.
  auto& count = deep_link_support::non_toasted_import_count();
  count = 3;
  // The answer is the count from before the clearing, so the first call gives 3 and the second 0.
  EXPECT_EQ(call_any_answer(dispatcher, "deep_link_imported_clear_non_toasted_count")->json, "3");
  EXPECT_EQ(call_any_answer(dispatcher, "deep_link_imported_clear_non_toasted_count")->json, "0");

  const std::string reduce = "deep_link_reduce_imported_clear_non_toasted_count";
  count = 3;
  // 3 reduced by 2 leaves 1. The answer is null, not the new count.
  auto answer = call_any_answer(dispatcher, reduce, R"({"reduce":2})");
  EXPECT_EQ(answer->kind, Answer::Kind::Ok);
  EXPECT_EQ(answer->json, "null");
  EXPECT_EQ(count.load(), 1u);

  // A string, a negative number and a missing key are refused before the counter is touched, so it
  // stays at 1.
  for (std::string_view args : {R"({"reduce":"1"})", R"({"reduce":-1})", R"({})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call_any_answer(dispatcher, reduce, std::string(args))->kind, Answer::Kind::Rejected);
    EXPECT_EQ(count.load(), 1u);
  }

  EXPECT_EQ(call_any_answer(dispatcher, reduce, R"({"reduce":5})")->kind, Answer::Kind::Ok);
  EXPECT_EQ(count.load(), 0u);  // no wrap-around past zero
}

TEST(Dispatcher, AnswersUnbuiltCommandsAsNotAvailable) {
  // Declared before the dispatcher, so it is destroyed after it and also covers what is logged
  // during shutdown.
  base::ScopedLogCapture capture;
  Dispatcher dispatcher(options());
  auto answer = call_any_answer(dispatcher, "environment_projects");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->kind, Answer::Kind::Rejected);
  EXPECT_EQ(answer->json, R"({"type":"Unrecoverable","message":"command not available yet: environment_projects"})");
}

TEST(Dispatcher, RunsARegisteredHandlerWithItsArguments) {
  Dispatcher dispatcher(options());
  dispatcher.register_handler("project_set_unity_path", [](CommandContext& context) -> CommandResult {
    // A null and a missing key both give no value, as the last two calls show.
    const auto path = context.args.optional_string("unityPath");
    return Json::string(context.args.string("projectPath") + "|" + path.value_or("<none>"));
  });
  EXPECT_EQ(call_any_answer(dispatcher, "project_set_unity_path", R"({"projectPath":"/p","unityPath":"/u"})")->json,
            "\"/p|/u\"");
  EXPECT_EQ(call_any_answer(dispatcher, "project_set_unity_path", R"({"projectPath":"/p","unityPath":null})")->json,
            "\"/p|<none>\"");
  EXPECT_EQ(call_any_answer(dispatcher, "project_set_unity_path", R"({"projectPath":"/p"})")->json, "\"/p|<none>\"");
}

TEST(Dispatcher, AnswersEveryFailureOfAHandler) {
  base::ScopedLogCapture capture;
  Dispatcher dispatcher(options());
  // A returned error keeps its own message, while exceptions get the command's name put in front.
  dispatcher.register_handler("environment_language", [](CommandContext&) -> CommandResult {
    return std::unexpected(CommandError::unrecoverable("no settings"));
  });
  dispatcher.register_handler("environment_theme",
                              [](CommandContext&) -> CommandResult { throw std::runtime_error("boom"); });
  // An int is no std::exception and has no text to pass on, hence "unknown error".
  dispatcher.register_handler("environment_get_project_sorting", [](CommandContext&) -> CommandResult { throw 42; });
  dispatcher.register_handler("environment_gui_animation", [](CommandContext& context) -> CommandResult {
    return Json::boolean(context.args.boolean("no such argument"));
  });
  struct State {};
  dispatcher.register_handler("environment_gui_compact", [](CommandContext& context) -> CommandResult {
    // No state of this type was registered. The answer is a bare JSON string, unlike the objects
    // of the other rows.
    context.state<State>("config");
    return Json::null();
  });

  struct Row {
    std::string_view command, json;
  };
  const Row rows[] = {
      {"environment_language", R"({"type":"Unrecoverable","message":"no settings"})"},
      {"environment_theme", R"({"type":"Unrecoverable","message":"command environment_theme failed: boom"})"},
      {"environment_get_project_sorting",
       R"({"type":"Unrecoverable","message":"command environment_get_project_sorting failed: unknown error"})"},
      {"environment_gui_animation", R"({"type":"Unrecoverable","message":"command environment_gui_animation failed: )"
                                    R"(the command has no argument `no such argument` of the kind asked for"})"},
      {"environment_gui_compact", R"("state `config` of command `environment_gui_compact` is not registered")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto answer = call_any_answer(dispatcher, std::string(row.command));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, Answer::Kind::Rejected);
    EXPECT_EQ(answer->json, row.json);
  }
}

TEST(Dispatcher, FindsRegisteredStates) {
  Dispatcher dispatcher(options());
  struct Counter {
    int value = 7;
  };
  // Registered without a name, so the state is found by its type; the "config" given to the lookup
  // shows up in the message of the test above.
  dispatcher.states().manage(std::make_shared<Counter>());
  dispatcher.register_handler("environment_gui_compact", [](CommandContext& context) -> CommandResult {
    return Json::number(static_cast<std::uint64_t>(context.state<Counter>("config").value));
  });
  EXPECT_EQ(call_any_answer(dispatcher, "environment_gui_compact")->json, "7");
}

TEST(Dispatcher, RunsSyncCommandsOnTheDeliveringThread) {
  Dispatcher dispatcher(options());
  std::thread::id ran_on;
  dispatcher.register_handler("project_is_unity_launching", [&](CommandContext&) -> CommandResult {
    ran_on = std::this_thread::get_id();
    return Json::boolean(false);
  });
  bool answered = false;
  // A plain bool and thread id are enough here, since a sync command runs on this very thread.
  Call c{"project_is_unity_launching", R"({"projectPath":"/p"})", [&](Answer) { answered = true; }};
  ASSERT_TRUE(dispatcher.invoke(c));
  EXPECT_TRUE(answered);  // before invoke returned
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Dispatcher, CancelEventStopsAStreamedCommand) {
  Dispatcher dispatcher(options());
  std::latch started(1);
  dispatcher.register_handler("project_create_backup", [&](CommandContext& context) -> CommandResult {
    started.count_down();
    while (!context.stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Json::string("stopped on " + context.channel);
  });

  // A promise can't be copied; sharing it keeps the callback copyable and the promise alive for as
  // long as the callback is.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Call c{"project_create_backup", R"({"channel":"async_call:1_ab","projectPath":"/p"})",
         [promise](Answer answer) { promise->set_value(std::move(answer)); }};
  ASSERT_TRUE(dispatcher.invoke(c));
  // The cancel listener exists as soon as invoke returns, even before the task runs.
  ASSERT_TRUE(dispatcher.events().emit("async_call:1_ab:cancel", "null").has_value());
  // Returns only if the handler really ran: a stream cancelled before its start is still run and
  // sees the stop request.
  started.wait();
  ASSERT_EQ(future.wait_for(base::testing::kPatience), std::future_status::ready);
  EXPECT_EQ(future.get().json, "\"stopped on async_call:1_ab\"");
}

TEST(Dispatcher, RemovesTheCancelListenerWhenTheStreamEnds) {
  Dispatcher dispatcher(options());
  dispatcher.register_handler("project_create_backup", [&](CommandContext&) -> CommandResult {
    // EXPECT rather than ASSERT, because ASSERT returns void and can't be used in a lambda that
    // returns a result.
    EXPECT_EQ(dispatcher.events().listener_count("c1:cancel"), 1u);
    return Json::null();
  });
  ASSERT_EQ(call_any_answer(dispatcher, "project_create_backup", R"({"channel":"c1","projectPath":"/p"})")->json,
            "null");
  // Checked right after the answer, so the listener has to be gone before the answer is delivered.
  EXPECT_EQ(dispatcher.events().listener_count("c1:cancel"), 0u);
}

TEST(Dispatcher, AnswersCallsDroppedAtShutdown) {
  base::ScopedLogCapture capture;
  // One worker makes the second call queue up; the pointer lets another thread destroy the
  // dispatcher.
  auto dispatcher = std::make_unique<Dispatcher>(Dispatcher::Options{.version = "1.1.10", .workers = 1});
  std::latch running(1), release(1);
  dispatcher->register_handler("environment_language", [&](CommandContext&) -> CommandResult {
    running.count_down();
    release.wait();
    return Json::string("first");
  });

  std::promise<Answer> first, second;
  Call a{"environment_language", "{}", [&](Answer answer) { first.set_value(std::move(answer)); }};
  Call b{"environment_language", "{}", [&](Answer answer) { second.set_value(std::move(answer)); }};
  ASSERT_TRUE(dispatcher->invoke(a));
  // Makes sure that the worker is inside the first handler before the second call is queued.
  running.wait();
  ASSERT_TRUE(dispatcher->invoke(b));  // queued behind the only worker

  // Destruction has to wait for the running handler, which is held until the release below, so it
  // gets its own thread.
  std::thread stopper([&] { dispatcher.reset(); });
  // The dropped call must be answered while the first handler still runs; if shutdown waited for
  // that handler first, this would block forever.
  auto dropped = second.get_future().get();
  EXPECT_EQ(dropped.json,
            R"({"type":"Unrecoverable","message":"command environment_language ended without an answer"})");
  release.count_down();
  stopper.join();
  // The call already running is not dropped: it finishes and its answer still arrives.
  EXPECT_EQ(first.get_future().get().json, "\"first\"");
}

TEST(Dispatcher, RefusesToRegisterUnknownOrInlineCommands) {
  Dispatcher dispatcher(options());
  const Handler handler = [](CommandContext&) -> CommandResult { return Json::null(); };
  EXPECT_THROW(dispatcher.register_handler("no_such_command", handler), std::invalid_argument);
  // The dispatcher answers this one itself, so a handler for it would never be reached.
  EXPECT_THROW(dispatcher.register_handler("util_get_version", handler), std::invalid_argument);
}

}  // namespace
}  // namespace quelb::commands
