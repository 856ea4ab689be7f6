// The choosers of a program without a window, through the real server: what a
// signed-in page is sent, what it may ask, and how a chooser ends.

#include "app/server/page_dialogs.hpp"

#include <algorithm>
#include <future>
#include <set>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/dispatcher.hpp"
#include "app/commands/util.hpp"
#include "app/server/protocol.hpp"
#include "app/server/server.hpp"
#include "app/server/tests/client.hpp"
#include "base/log.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::server {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using testing::WsClient;
using Paths = std::vector<fs::path>;

std::string quoted_json(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

class PageDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig config;
    config.dispatcher = &dispatcher_;
    auto started = server_.start(std::move(config));
    ASSERT_TRUE(started.has_value()) << started.error().describe();
    info_ = *started;
    dialogs_ = server_.page_dialogs();
    ASSERT_TRUE(dialogs_);
  }

  WsClient signed_in() {
    WsClient client(info_.port, testing::SignIn{testing::token_of(info_.auth_url)}, origin());
    EXPECT_TRUE(client.signed_in()) << client.refused_status();
    return client;
  }

  // A signed-in connection that shows choosers; the server has taken it in
  // when its next call is answered.
  WsClient viewer() {
    WsClient client = signed_in();
    client.send(R"({"type":"dialogs"})");
    client.send(R"({"type":"invoke","id":999,"command":"util_get_version"})");
    EXPECT_EQ(client.receive(), R"({"type":"ok","id":999,"value":"1.1.10"})");
    return client;
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(info_.port); }

  template <class F>
  auto asking(F ask) {
    return std::async(std::launch::async, [this, ask] { return ask(*dialogs_); });
  }

  static std::string list(std::uint64_t id, std::uint64_t dialog, const fs::path& folder) {
    return fmt::format(R"({{"type":"dialog-list","id":{},"dialog":{},"folder":{}}})", id, dialog,
                       quoted_json(folder.native()));
  }
  static std::string answer(std::uint64_t id, std::uint64_t dialog, const std::vector<std::string>& paths) {
    boost::json::array list;
    for (const auto& path : paths) list.emplace_back(path);
    return fmt::format(R"({{"type":"dialog-answer","id":{},"dialog":{},"paths":{}}})", id, dialog,
                       boost::json::serialize(list));
  }
  static std::string cancel(std::uint64_t id, std::uint64_t dialog) {
    return fmt::format(R"({{"type":"dialog-answer","id":{},"dialog":{},"paths":null}})", id, dialog);
  }
  static std::string closed(std::uint64_t dialog) {
    return fmt::format(R"({{"type":"dialog-closed","dialog":{}}})", dialog);
  }
  static std::string refused(std::uint64_t id, std::string_view code) {
    return fmt::format(R"({{"type":"err","id":{},"error":"{}"}})", id, code);
  }
  static std::string ok(std::uint64_t id) { return fmt::format(R"({{"type":"ok","id":{},"value":null}})", id); }

  base::ScopedLogCapture log_;
  commands::Dispatcher dispatcher_{{.version = "1.1.10", .workers = 2}};
  Server server_;
  StartInfo info_;
  std::shared_ptr<platform::Dialogs> dialogs_;
  TempDir dir_;
};

// Every page that shows choosers gets the chooser, one answer wins for all of
// them, and a connection that never showed it may not use it.
TEST_F(PageDialogsTest, ShowsTheChooserOnEveryViewerAndTakesTheFirstAnswer) {
  fs::create_directories(dir_ / "Projects/Old");
  fs::create_directories(dir_ / "Chosen");
  WsClient first = viewer();
  WsClient bystander = signed_in();
  auto chosen = asking([&](platform::Dialogs& d) {
    return d.pick_folder({.start_folder = dir_ / "Projects", .filters = {{"Text", {"*.txt"}}}});
  });
  const std::string shown = fmt::format(
      R"({{"type":"dialog","dialog":1,"kind":"pick_folder","title":"","folder":{},"name":"","home":{},)"
      R"("filters":[{{"name":"Text","patterns":["*.txt"]}}]}})",
      quoted_json((dir_ / "Projects").native()), quoted_json(std::getenv("HOME") ? std::getenv("HOME") : "/"));
  EXPECT_EQ(first.receive(), shown);
  // A page opened while the chooser is up is shown it too.
  WsClient second = signed_in();
  second.send(R"({"type":"dialogs"})");
  EXPECT_EQ(second.receive(), shown);

  bystander.send(list(1, 1, dir_.path()));
  EXPECT_EQ(bystander.receive(), refused(1, "closed"));
  first.send(list(2, 1, dir_ / "Projects"));
  EXPECT_EQ(first.receive(),
            fmt::format(R"({{"type":"ok","id":2,"value":{{"folder":{},"parent":{},"truncated":false,"unnamed":0,)"
                        R"("entries":[{{"name":"Old","kind":"folder"}}]}}}})",
                        quoted_json((dir_ / "Projects").native()), quoted_json(dir_.path().native())));

  second.send(answer(3, 1, {(dir_ / "Chosen/").native()}));
  EXPECT_EQ(second.receive(), ok(3));
  EXPECT_EQ(second.receive(), closed(1));
  EXPECT_EQ(first.receive(), closed(1));
  EXPECT_EQ(chosen.get(), dir_ / "Chosen");
  first.send(answer(4, 1, {(dir_ / "Projects").native()}));
  EXPECT_EQ(first.receive(), refused(4, "closed"));
}

// The page cannot slip anything past the chooser: it answers only what the
// dialog of that kind would, and stays open for a better choice.
TEST_F(PageDialogsTest, RefusesAChoiceThatDoesNotFitTheChooser) {
  fs::create_directories(dir_ / "folder");
  dir_.write("file.unitypackage", "");
  const std::string folder = (dir_ / "folder").native(), file = (dir_ / "file.unitypackage").native();
  const std::string missing = (dir_ / "missing").native();
  const std::string fifo = (dir_ / "pipe.unitypackage").native(), notes = dir_.write("notes.txt", "").native();
  base::testing::make_fifo(fifo);
  struct Row {
    std::string name;
    std::function<Paths(platform::Dialogs&)> ask;
    std::vector<std::vector<std::string>> wrong;  // each refused with the code in `codes`
    std::vector<std::string_view> codes;
    std::vector<std::string> right;
    Paths expected;
  };
  auto one = [](std::optional<fs::path> p) { return p ? Paths{*p} : Paths{}; };
  const Row rows[] = {
      {"pick_folder",
       [&](auto& d) { return one(d.pick_folder({})); },
       {{file}, {missing}, {"relative/folder"}, {}, {folder, folder}, {std::string("/tmp\0/x", 7)}},
       {"not-a-folder", "not-found", "not-absolute", "no-choice", "one-only", "not-absolute"},
       {folder},
       {dir_ / "folder"}},
      {"pick_file",
       [&](auto& d) { return one(d.pick_file({})); },
       {{folder}, {missing}},
       {"not-a-file", "not-found"},
       {file},
       {dir_ / "file.unitypackage"}},
      // A file of the chooser's type, and a regular one: no FIFO or device
      // that would hold the command reading it.
      {"pick_file",
       [&](auto& d) { return one(d.pick_file({.filters = {{"Unity Package", {"*.unitypackage"}}}})); },
       {{fifo}, {"/dev/zero"}, {notes}, {"/etc/passwd"}},
       {"not-a-regular-file", "not-a-regular-file", "not-of-the-file-type", "not-of-the-file-type"},
       {file},
       {dir_ / "file.unitypackage"}},
      {"pick_folders",
       [&](auto& d) { return d.pick_folders({}); },
       {{folder, file}},
       {"not-a-folder"},
       {folder, dir_.path().native()},
       {dir_ / "folder", dir_.path()}},
      {"save_file",
       [&](auto& d) { return one(d.save_file({})); },
       {{folder}, {missing + "/inside.txt"}, {file + "/inside.txt"}, {"/"}},
       {"not-a-file", "not-found", "not-a-folder", "not-a-file"},
       {missing},
       {dir_ / "missing"}},
  };
  WsClient page = viewer();
  std::uint64_t dialog = 0, id = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto chosen = asking(row.ask);
    ++dialog;
    ASSERT_NE(page.receive().value_or("").find(fmt::format(R"("kind":"{}")", row.name)), std::string::npos);
    for (std::size_t i = 0; i < row.wrong.size(); ++i) {
      page.send(answer(++id, dialog, row.wrong[i]));
      EXPECT_EQ(page.receive(), refused(id, row.codes[i])) << i;
    }
    page.send(answer(++id, dialog, row.right));
    EXPECT_EQ(page.receive(), ok(id));
    EXPECT_EQ(page.receive(), closed(dialog));
    EXPECT_EQ(chosen.get(), row.expected);
  }
}

// A command waiting on a chooser is never left waiting: nobody to show it,
// its page gone, a cancel, or the server's end all answer "cancelled".
TEST_F(PageDialogsTest, AnswersCancelledWhenNoPageIsLeftToAnswer) {
  EXPECT_EQ(dialogs_->pick_folder({}), std::nullopt) << "no page shows choosers";

  std::future<std::optional<fs::path>> abandoned;
  {
    WsClient page = viewer();
    abandoned = asking([](platform::Dialogs& d) { return d.pick_folder({}); });
    ASSERT_TRUE(page.receive().has_value());
    // The tab closes: its connection ends without a word.
  }
  EXPECT_EQ(abandoned.get(), std::nullopt);

  WsClient page = viewer();
  auto cancelled = asking([](platform::Dialogs& d) { return d.pick_files({}); });
  ASSERT_TRUE(page.receive().has_value());
  page.send(cancel(1, 2));
  EXPECT_EQ(page.receive(), ok(1));
  EXPECT_EQ(page.receive(), closed(2));
  EXPECT_EQ(cancelled.get(), Paths{});

  auto ending = asking([](platform::Dialogs& d) { return d.save_file({}); });
  ASSERT_TRUE(page.receive().has_value());
  server_.stop();
  EXPECT_EQ(ending.get(), std::nullopt);
}

// Choosers left open hold none of the command workers: with more of them
// open than the pool has workers (two here), the page's other commands are
// still answered, and a chooser past the most that may be open is refused
// with a word why instead of waiting for one of them.
TEST_F(PageDialogsTest, OpenChoosersHoldNoCommandWorkers) {
  commands::register_util_commands(dispatcher_);
  platform::set_dialogs(dialogs_);
  struct Reset {
    ~Reset() { platform::set_dialogs(nullptr); }
  } reset;
  WsClient page = viewer();
  constexpr std::size_t kOpen = 8;  // the dispatcher's most open dialogs
  for (std::size_t id = 1; id <= kOpen; ++id) {
    page.send(fmt::format(R"({{"type":"invoke","id":{},"command":"util_pick_directory","args":{{"current":{}}}}})", id,
                          quoted_json(dir_.path().native())));
  }
  std::set<std::uint64_t> shown;
  while (shown.size() < kOpen) {
    auto message = page.receive_within(std::chrono::seconds(30));
    ASSERT_TRUE(message) << "only " << shown.size() << " of the choosers came up";
    auto parsed = boost::json::parse(*message).as_object();
    ASSERT_EQ(parsed.at("type"), "dialog") << *message;
    shown.insert(parsed.at("dialog").to_number<std::uint64_t>());
  }
  page.send(R"({"type":"invoke","id":100,"command":"util_is_bad_hostname"})");
  EXPECT_EQ(page.receive(), R"({"type":"ok","id":100,"value":false})");
  page.send(R"({"type":"invoke","id":101,"command":"util_pick_directory","args":{"current":""}})");
  EXPECT_EQ(page.receive(),
            fmt::format(R"({{"type":"err","id":101,"error":{{"type":"Unrecoverable","message":"{}"}}}})",
                        commands::kTooManyDialogs));

  // Each answered chooser answers its command, and makes room for another.
  std::uint64_t request = 200;
  std::set<std::string> answers;
  for (const auto dialog : shown) {
    page.send(cancel(++request, dialog));
    for (int messages = 0; messages < 3; ++messages) {
      auto message = page.receive();
      ASSERT_TRUE(message);
      if (message->find(R"("value":{"type":"NoFolderSelected"})") != std::string::npos) answers.insert(*message);
    }
  }
  EXPECT_EQ(answers.size(), kOpen);
  page.send(R"({"type":"invoke","id":102,"command":"util_pick_directory","args":{"current":""}})");
  auto again = page.receive();
  ASSERT_TRUE(again);
  EXPECT_NE(again->find(R"("type":"dialog")"), std::string::npos) << *again;
}

// Listings go to signed-in connections only: one without the session's token
// cannot sign in on the WebSocket they travel on, and nothing of them is
// served over plain HTTP.
TEST_F(PageDialogsTest, ListsNothingForAConnectionWithoutTheSession) {
  WsClient stranger(info_.port, testing::SignIn{std::string(64, '0')}, origin());
  EXPECT_FALSE(stranger.signed_in());
  WsClient no_nonce(info_.port, std::string("quelb"), origin());
  EXPECT_EQ(no_nonce.refused_status(), 403u);

  WsClient page = viewer();
  auto chosen = asking([](platform::Dialogs& d) { return d.pick_folder({}); });
  ASSERT_TRUE(page.receive().has_value());
  for (const std::string target : {"/ipc?dialog=1&folder=/", "/dialog-list?folder=/"}) {
    auto plain = testing::http_get(info_.port, target);
    EXPECT_NE(plain.status, 200u) << target;
    EXPECT_EQ(plain.response.body().find("\"entries\""), std::string::npos) << target;
  }
  page.send(cancel(1, 1));
  EXPECT_EQ(page.receive(), ok(1));
  EXPECT_EQ(chosen.get(), std::nullopt);
}

}  // namespace
}  // namespace quelb::server
