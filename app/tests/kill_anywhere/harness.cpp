/*
 * Interrupts one operation of the program at chosen system calls, by a kill or a full disk, and
 * checks that what remains is the state before or the finished one. An undisturbed run gives the
 * number of calls and the finished state; then each point starts from a restored home, is
 * interrupted, and is followed by an ordinary start before the trees are compared. Shim controls
 * the preloaded library through a shared memory page, and Program starts the child and talks to it
 * over a WebSocket. The cancel test uses the same parts without the shim.
 */
#include "app/tests/kill_anywhere/harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/platform/tests/child_process.hpp"
#include "app/server/tests/client.hpp"
#include "app/tests/kill_anywhere/kill_control.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/wait.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::kill_anywhere {

namespace json = boost::json;
namespace st = quelb::server::testing;
using namespace std::chrono_literals;

namespace {

// Gives false for a value that is not a string, so an unexpected message reads as a mismatch
// instead of throwing.
bool is(const json::value& value, std::string_view text) { return value.is_string() && value.get_string() == text; }

// The line the start-up's sweep of what killed runs left ends with: a check
// made before it would see what the sweep is about to remove.
constexpr std::string_view kSweepDone = "files left by earlier runs removed:";
// Relative to the data folder. Calls below it are not counted and its files are not compared,
// since each run writes a log of its own.
constexpr std::string_view kLogFolder = "brumo/gui-logs";
// The C library's English text for ENOSPC. An operation that fails on a full disk must carry it in
// its error.
constexpr std::string_view kNoSpace = "No space left on device";

#ifdef QUELB_SANITIZED
// Starting the sanitized program takes most of a second.
constexpr std::uint64_t kDefaultPoints = 4;
#else
// How many points are tried for one operation when KILL_POINTS does not say; 0 would mean all of
// them.
constexpr std::uint64_t kDefaultPoints = 24;
#endif

}  // namespace

// ---- Home ----

Home::Home() {
  for (const char* folder : {"run", "data", "config", "cache"}) fs::create_directories(dir_ / folder);
  // The XDG rules ask for a runtime folder that its owner alone can enter.
  fs::permissions(dir_ / "run", fs::perms::owner_all);
  dir_.write("dialog-answers.txt", "");
}

fs::path Home::data() const { return dir_ / "data" / brumo_vpm::io::kDataFolderName; }

fs::path Home::write_data(std::string_view relative, std::string_view bytes) const {
  return dir_.write("data/" + std::string(brumo_vpm::io::kDataFolderName) + "/" + std::string(relative), bytes);
}

void Home::answer_dialogs(std::string_view lines) const { dir_.write("dialog-answers.txt", lines); }

std::map<std::string, std::string> Home::environment() const {
  // A program that goes by these variables keeps its files inside the test's folder and out of the
  // tester's own home.
  return {
      {"HOME", root().string()},
      {"XDG_DATA_HOME", (dir_ / "data").string()},
      {"XDG_CONFIG_HOME", (dir_ / "config").string()},
      {"XDG_CACHE_HOME", (dir_ / "cache").string()},
      {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
      {"QUELB_TEST_DIALOG_ANSWERS", (dir_ / "dialog-answers.txt").string()},
      // The update check asks the test's server, which has no release.
      {"___QUELB_UPDATER_URL_OVERRIDE_DEBUG_ONLY_FEATURE_YOU_SHOULD_NOT_USE_THIS___", server_.url("/release.json")},
  };
}

// ---- Shim ----

Shim::Shim() {
  // mkstemp writes the chosen name over the X's, so it needs a string it may change, and file_
  // takes the name only afterwards.
  std::string pattern = (fs::temp_directory_path() / "quelb-kill-control-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot make the kill shim's page");
  file_ = pattern;
  const auto size = static_cast<off_t>(sizeof(KillControl));
  // The new file is empty; without the ftruncate, touching the mapped page would raise SIGBUS. The
  // mapping stays valid after the descriptor is closed.
  void* page = ::ftruncate(fd, size) == 0
                   ? ::mmap(nullptr, sizeof(KillControl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  ::close(fd);
  if (page == MAP_FAILED) throw std::runtime_error("cannot map the kill shim's page");
  page_ = static_cast<KillControl*>(page);
  page_->magic = KillControl::kMagic;
  reset();
}

Shim::~Shim() {
  ::munmap(page_, sizeof(KillControl));
  // A destructor must not throw, so a failed removal is passed over.
  std::error_code ignored;
  fs::remove(file_, ignored);
}

std::map<std::string, std::string> Shim::environment() const {
  // The loader puts the shim into the child through LD_PRELOAD, and the second variable tells it
  // which file to map, so both processes see the same page.
  std::map<std::string, std::string> env = {{"LD_PRELOAD", QUELB_KILL_SHIM}, {kControlVariable, file_.string()}};
#ifdef QUELB_SANITIZED
  // The shim comes before the sanitizer's runtime, which it calls on to.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
#endif
  return env;
}

// Clears the limits and the counts but leaves the magic and the ignored prefix, so ignore_below()
// needs to be called just once for a series of runs.
void Shim::reset() {
  page_->armed = 0;
  page_->kill_at = 0;
  page_->full_from = 0;
  page_->count = 0;
  page_->refused = 0;
  page_->pid = 0;
  page_->at_call[0] = '\0';
}

void Shim::ignore_below(const fs::path& folder) {
  // With the slash at the end the prefix covers what lies in the folder but not a neighbour such
  // as "gui-logs-old".
  const std::string text = folder.string() + "/";
  std::snprintf(page_->ignored_prefix, sizeof page_->ignored_prefix, "%s", text.c_str());
}

// Starts counting from zero again. A limit of 0 is off: run() passes (point, 0) for a kill and (0,
// point) for a disk that is full from that call on.
void Shim::arm(std::uint64_t kill_at, std::uint64_t full_from) {
  page_->count = 0;
  page_->refused = 0;
  page_->at_call[0] = '\0';
  page_->kill_at = kill_at;
  page_->full_from = full_from;
  // Raised last and with release order, so a process that reads the flag with acquire order also
  // sees the limits and cleared counts written above.
  page_->armed.store(1, std::memory_order_release);
}

void Shim::disarm() {
  // The flag goes down before the limits are cleared. The counts and at_call stay, because run()
  // reads them after this.
  page_->armed.store(0, std::memory_order_release);
  page_->full_from = 0;
  page_->kill_at = 0;
}

std::uint64_t Shim::count() const { return page_->count.load(); }
std::uint64_t Shim::refused() const { return page_->refused.load(); }
std::string Shim::at_call() const {
  // The length is bounded by the field, so a text that fills it without an ending zero is not read
  // past its end.
  return std::string(page_->at_call, ::strnlen(page_->at_call, sizeof page_->at_call));
}

// ---- Answer ----

std::string Answer::error_text() const {
  // An error may be a plain string or an object with a "message"; anything else is shown as its
  // JSON. So {"message":"x"} gives "x" and {"code":5} gives {"code":5}.
  if (ok) return {};
  if (value.is_string()) return std::string(value.as_string());
  if (value.is_object()) {
    if (const auto* message = value.as_object().if_contains("message"); message && message->is_string()) {
      return std::string(message->as_string());
    }
  }
  return json::serialize(value);
}

// ---- Program ----

struct Program::Impl {
  // Members are destroyed in reverse order, so the connection is closed before the child is let
  // go.
  std::unique_ptr<testing::ChildProcess> child;
  std::unique_ptr<st::WsClient> ws;
  std::uint64_t next_id = 1;
  // Set once the connection fails in either direction and not cleared again: from then on requests
  // give nullopt and sends do nothing.
  bool ended = false;
  bool listening_to_log = false;
  // Events read while waiting for something else, in order.
  std::vector<json::object> events;
  std::vector<std::string> log;
  Program::EventReaction react;

  // The next message, or nullopt once the connection is gone (the program ended).
  std::optional<json::object> receive() {
    if (ended) return std::nullopt;
    auto message = ws->receive();
    if (!message) {
      ended = true;
      return std::nullopt;
    }
    json::error_code ec;
    json::value parsed = json::parse(*message, ec);
    // A message that is not a JSON object becomes an empty one. Callers then skip it, whereas
    // nullopt would tell them that the program ended.
    if (ec || !parsed.is_object()) return json::object{};
    json::object object = std::move(parsed.as_object());
    if (const auto* type = object.if_contains("type"); type && is(*type, "event")) {
      if (is(object.at("event"), "log")) note_log(object.at("payload"));
      events.push_back(object);
      // The reaction runs while a message is being read, often inside request(). It may use
      // send(), but a request() made from it would read on by itself and drop the answer the outer
      // one is waiting for.
      if (react) react(std::string_view(object.at("event").as_string()), object.at("payload"));
    }
    return object;
  }

  // Nothing is awaited. A failed send only marks the program as ended, which the next request or
  // read reports.
  void send(const json::object& message) {
    if (ended) return;
    try {
      ws->send(json::serialize(message));
    } catch (const std::exception&) {
      ended = true;
    }
  }

  // Missing or non-string fields count as empty, so a line keeps its shape: level "Error" and
  // message "x" without a target give "Error : x".
  void note_log(const json::value& entry) {
    if (!entry.is_object()) return;
    const auto& e = entry.as_object();
    auto text = [&](std::string_view key) -> std::string {
      const auto* v = e.if_contains(key);
      return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    log.push_back(text("level") + " " + text("target") + ": " + text("message"));
  }

  // Sends `message` and reads until the answer with its id.
  std::optional<json::object> request(json::object message) {
    // Answers are matched by id because events can arrive between a request and its answer;
    // receive() has stored those by the time the loop skips them.
    const std::uint64_t id = next_id++;
    message["id"] = id;
    if (ended) return std::nullopt;
    // The child may be killed at this very moment. That is an expected outcome here, so it becomes
    // nullopt rather than an exception.
    try {
      ws->send(json::serialize(message));
    } catch (const std::exception&) {
      ended = true;
      return std::nullopt;
    }
    for (;;) {
      auto next = receive();
      if (!next) return std::nullopt;
      const auto* type = next->if_contains("type");
      const auto* got = next->if_contains("id");
      if (type == nullptr || got == nullptr || !got->is_number()) continue;
      if (got->to_number<std::uint64_t>() != id) continue;
      if (is(*type, "ok") || is(*type, "err") || is(*type, "listening")) return next;
    }
  }

  bool listen(std::string_view event) {
    // Returns after the server has acknowledged, so an event caused by a later call cannot slip by
    // before the subscription is in place.
    auto acknowledged = request(json::object{{"type", "listen"}, {"event", event}});
    return acknowledged && is(acknowledged->at("type"), "listening");
  }

  // The first event named `name` seen so far or from now on; nullopt when
  // the program ended first.
  std::optional<json::value> wait_for_event(std::string_view name) {
    // Stored events are looked at before the connection is read, and `seen` keeps the loop from
    // checking one twice. Events are not removed, so a second wait for the same name returns the
    // same first event again.
    for (std::size_t seen = 0;;) {
      for (; seen < events.size(); ++seen) {
        if (is(events[seen].at("event"), name)) return events[seen].at("payload");
      }
      if (!receive()) return std::nullopt;
    }
  }
};

Program::Program(const Home& home, const Shim* shim, std::map<std::string, std::string> extra_env)
    : home_(home), impl_(std::make_unique<Impl>()) {
  auto env = home.environment();
  // merge() keeps the keys already present, so the home's values win over the shim's, while the
  // extra variables in the next line overwrite both.
  if (shim != nullptr) env.merge(shim->environment());
  for (auto& [key, value] : extra_env) env[key] = value;
  impl_->child = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{QUELB_BINARY_DIR "/app/quelb_test_hooks", "--headless"}, env, -1,
      std::getenv("KILL_SHOW_LOG") != nullptr ? testing::ChildProcess::Errors::Shown
                                              : testing::ChildProcess::Errors::Discarded);
  // The constructor does not throw when the start fails: it returns without setting ready_.
  // Callers must check ready() before any call, because the connection is still null then.
  if (!impl_->child->started()) return;
  static const std::regex kAddress(R"(QUELB: http://127\.0\.0\.1:(\d+)(/auth\?token=.*))");
  for (;;) {
    // The patience applies to one line at a time; lines before the address are skipped.
    auto line = impl_->child->read_line(base::testing::kPatience);
    if (!line) return;
    std::smatch match;
    if (!std::regex_match(*line, match, kAddress)) continue;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    impl_->ws = std::make_unique<st::WsClient>(port, st::SignIn{st::token_of(match[2].str())},
                                               "http://127.0.0.1:" + std::to_string(port));
    ready_ = impl_->ws->signed_in();
    return;
  }
}

Program::~Program() = default;

pid_t Program::pid() const { return impl_->child->pid(); }

std::optional<Answer> Program::call(std::string_view command, json::object args) {
  auto answer = impl_->request(json::object{{"type", "invoke"}, {"command", command}, {"args", std::move(args)}});
  // No answer means the program is gone, while an Answer with ok false is a command that was
  // refused. The kill and full-disk checks depend on that difference.
  if (!answer) return std::nullopt;
  const bool ok = is(answer->at("type"), "ok");
  return Answer{ok, ok ? answer->at("value") : answer->at("error")};
}

std::optional<Answer> Program::call_streamed(std::string_view command, json::object args) {
  static std::uint64_t channels = 0;
  // The process id and a counter keep the name apart from those of other calls and of tests
  // running beside this one, as in "kill-anywhere-4123-1".
  const std::string channel = fmt::format("kill-anywhere-{}-{}", ::getpid(), ++channels);
  // Subscribed before the call, since a quick operation could finish before its answer has been
  // read.
  if (!impl_->listen(channel + ":finished")) return std::nullopt;
  args["channel"] = channel;
  auto answer = call(command, std::move(args));
  if (!answer || !answer->ok) return answer;
  const auto& started = answer->value.as_object();
  // The command may finish at once and answer "Result" with the value. Otherwise the end comes as
  // an event, which is found even if it arrived before the answer, because receive() keeps events.
  if (is(started.at("type"), "Result")) return Answer{true, started.at("value")};
  auto finished = impl_->wait_for_event(channel + ":finished");
  if (!finished) return std::nullopt;
  const auto& end = finished->as_object();
  return Answer{is(end.at("type"), "Success"), end.at("value")};
}

bool Program::wait_for_log(std::string_view text) {
  // Subscribing comes first and reading the stored entries second: an entry written in between
  // then shows up in at least one of the two. The other way round it could be missed.
  if (!impl_->listening_to_log) {
    if (!impl_->listen("log")) return false;
    impl_->listening_to_log = true;
  }
  auto entries = call("util_get_log_entries");
  if (!entries) return false;
  if (entries->ok && entries->value.is_array()) {
    for (const auto& entry : entries->value.as_array()) {
      const auto* message = entry.as_object().if_contains("message");
      if (message && message->is_string() &&
          std::string_view(message->as_string()).find(text) != std::string_view::npos) {
        return true;
      }
    }
  }
  // Starts from the first stored event, which includes those that arrived while the entries were
  // being fetched.
  for (std::size_t seen = 0;;) {
    for (; seen < impl_->events.size(); ++seen) {
      const auto& event = impl_->events[seen];
      if (!is(event.at("event"), "log") || !event.at("payload").is_object()) continue;
      const auto* message = event.at("payload").as_object().if_contains("message");
      if (message && message->is_string() &&
          std::string_view(message->as_string()).find(text) != std::string_view::npos) {
        return true;
      }
    }
    if (!impl_->receive()) return false;
  }
}

std::vector<std::string> Program::log_lines() { return impl_->log; }

bool Program::listen(std::string_view name) { return impl_->listen(name); }

void Program::emit(std::string_view name, const json::value& payload) {
  impl_->send(json::object{{"type", "emit"}, {"event", name}, {"payload", payload}});
}

// Replaces the earlier reaction. It is called while another member reads from the connection, not
// in the background.
void Program::on_event(EventReaction react) { impl_->react = std::move(react); }

// Asks the program to end and returns its exit code. After too long a wait it is killed and -1
// returned, which differs both from a clean 0 and from the 137 (128 + SIGKILL) of a child the shim
// killed.
int Program::stop() {
  impl_->child->signal(SIGTERM);
  auto code = impl_->child->wait_for(base::testing::kPatience);
  if (!code) {
    impl_->child->signal(SIGKILL);
    return -1;
  }
  return *code;
}

// Like stop() but without the signal: the child is expected to end by itself, and a SIGTERM would
// blur what ended it.
int Program::wait_for_end() {
  auto code = impl_->child->wait_for(base::testing::kPatience);
  if (!code) {
    impl_->child->signal(SIGKILL);
    return -1;
  }
  return *code;
}

// ---- trees ----

Tree tree_of(const fs::path& folder) {
  std::error_code ec;
  // A watched path may be a single file, which becomes a tree with one entry named ".".
  // symlink_status looks at the path itself, so a link to a file is not taken for the file.
  if (fs::is_regular_file(fs::symlink_status(folder, ec))) return {{".", base::testing::TempDir::read_file(folder)}};
  return base::testing::folder_tree(folder);
}

// Gives one line per path that is missing, different or extra, and an empty string for equal
// trees. The listing stops after 12 lines: 15 differences end with "... 3 more".
std::string tree_difference(const Tree& expected, const Tree& found) {
  std::vector<std::string> lines;
  for (const auto& [path, content] : expected) {
    auto at = found.find(path);
    if (at == found.end()) {
      lines.push_back("missing " + path);
    } else if (at->second != content) {
      lines.push_back(fmt::format("differs {} ({} bytes, expected {})", path, at->second.size(), content.size()));
    }
  }
  for (const auto& [path, content] : found) {
    if (!expected.contains(path)) lines.push_back("extra " + path);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < 12; ++i) out += "\n    " + lines[i];
  if (lines.size() > 12) out += fmt::format("\n    ... {} more", lines.size() - 12);
  return out;
}

std::vector<std::string> last_run_log(const Home& home) {
  // The files are named after the time their run started.
  std::vector<fs::path> files;
  std::error_code error;
  // The error code makes a log folder that does not exist yield no lines instead of an exception.
  for (const auto& entry : fs::directory_iterator(home.data() / kLogFolder, error)) files.push_back(entry.path());
  std::vector<std::string> lines;
  if (files.empty()) return lines;
  // As the names follow the start times, the greatest one belongs to the latest run.
  std::ifstream in(*std::max_element(files.begin(), files.end()));
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// Unset or empty gives the fallback, "all" gives 0, which run() takes as every counted call, and
// other text must be a number or stoull throws.
std::uint64_t kill_points(std::uint64_t fallback) {
  const char* text = std::getenv("KILL_POINTS");
  if (text == nullptr || *text == '\0') return fallback;
  if (std::string_view(text) == "all") return 0;
  return std::stoull(text);
}

namespace {

// The paths below the home, without the folders whose content is no one's work.
std::set<std::string> paths_below(const Home& home, const std::vector<fs::path>& ignored) {
  std::set<std::string> out;
  const fs::path& root = home.root();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    const bool skip = std::any_of(ignored.begin(), ignored.end(), [&](const fs::path& folder) {
      // Compares whole path parts: the ignored folder is used up first when the path is that
      // folder or lies below it. So "run" covers "run/x" but not "runner".
      auto [end, _] = std::mismatch(folder.begin(), folder.end(), relative.begin(), relative.end());
      return end == folder.end();
    });
    if (skip) {
      // Keeps the walk from going into an ignored folder at all.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    out.insert(relative.generic_string());
  }
  return out;
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Puts the home back as it was before the operation.
void restore(const Home& home, const fs::path& pristine) {
  // The home's own folder stays and just its content is replaced, because the paths given to the
  // program's environment point into it.
  for (const auto& entry : fs::directory_iterator(home.root())) fs::remove_all(entry.path());
  fs::copy(pristine, home.root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// The data folder's settings and database read back whole.
// The program's own settings files, checked to read back whole.
constexpr const char* kSettingsFiles[] = {"settings.json", "brumo/settings.json", "brumo/gui-config.json"};

// The data folder's state that any run may make on its own, whatever the
// operation: work at start (the refresh of the Unity editors one moment
// after it writes the database) lasts as long as the machine lets it, so
// whether a run made them says nothing of what a kill left. They are checked
// to read back whole instead.
bool is_state_file(const std::string& path) {
  const fs::path data = fs::path("data") / brumo_vpm::io::kDataFolderName;
  if (path == (data / "diz.liteDb").generic_string()) return true;
  for (const char* file : kSettingsFiles) {
    if (path == (data / file).generic_string()) return true;
  }
  return false;
}

void expect_data_whole(const Home& home, std::string_view where) {
  for (const char* file : kSettingsFiles) {
    const fs::path path = home.data() / file;
    // A missing file is no failure here; only one that exists has to parse.
    if (!fs::exists(path)) continue;
    json::error_code ec;
    (void)json::parse(base::testing::TempDir::read_file(path), ec);
    EXPECT_FALSE(ec) << where << ": " << file << " does not read back: " << ec.message();
  }
  if (fs::exists(home.data() / "diz.liteDb")) {
    brumo_vpm::io::DefaultEnvironmentIo io(home.data());
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(io);
    EXPECT_TRUE(connection) << where << ": diz.liteDb does not read back: " << connection.error().describe();
    // The records are read for the sake of reading them, so the check goes beyond opening the
    // file; the result is dropped.
    if (connection) (void)brumo_vpm::diz_db::get_projects(*connection);
  }
}

// `watched` follows the order of Operation::watched, and snapshots are compared index by index.
// `paths` holds names without content and serves to find leftovers.
struct Snapshot {
  std::vector<Tree> watched;
  std::set<std::string> paths;
};

Snapshot snapshot(const Home& home, const Operation& operation, const std::vector<fs::path>& ignored) {
  Snapshot out;
  for (const auto& folder : operation.watched) {
    out.watched.push_back(tree_of(home.root() / folder));
    // The operation may rewrite a tree in place to even out differences that do not count.
    // Snapshots taken before, after and at a point all pass through it alike.
    if (operation.canonical) operation.canonical(out.watched.back());
  }
  out.paths = paths_below(home, ignored);
  return out;
}

// The start that follows a kill (before the call `killed_before`): the sweep
// of what killed runs left, then what the user does next.
void start_again_and_open(Home& home, const Operation& operation, std::string_view where,
                          std::string_view killed_before = {}) {
  // Started without the shim, so nothing interrupts it. A failed ASSERT leaves this function
  // alone, which is why the callers look at HasFatalFailure() afterwards.
  Program program(home);
  ASSERT_TRUE(program.ready()) << where << ": the program does not start again";
  // Comparing earlier would report files that the sweep is still about to remove.
  ASSERT_TRUE(program.wait_for_log(kSweepDone)) << where << ": the start-up's sweep never ended";
  if (operation.open_next) operation.open_next(program);
  EXPECT_EQ(program.stop(), 0) << where << ": the program started again did not end cleanly";
  if (operation.logged) operation.logged(home, killed_before);
}

// The numbers of the calls the trace of a run lists ("<n> <call>" a line)
// that `wanted` picks.
std::vector<std::uint64_t> traced_calls(const fs::path& trace, const std::function<bool(std::string_view)>& wanted) {
  std::vector<std::uint64_t> picked;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    // For the line "17 rename /a" the callback sees "rename /a", and 17 is kept if it agrees. A
    // line without a space is skipped.
    const auto space = line.find(' ');
    if (space == std::string::npos || !wanted(std::string_view(line).substr(space + 1))) continue;
    picked.push_back(std::stoull(line.substr(0, space)));
  }
  return picked;
}

enum class Kind { Kill, FullDisk };

// Which state a watched tree holds after a point.
enum class Held { Before, After, Neither };

// The report is filled through a reference because ASSERT macros need a function that returns
// nothing.
void run(const Operation& operation, Kind kind, KillReport& report) {
  Home home;
  const std::string test_name = kind == Kind::Kill ? "kill test" : "full-disk test";
  std::vector<fs::path> ignored = operation.ignored;
  ignored.push_back(fs::path("run"));
  ignored.push_back(fs::path("data") / brumo_vpm::io::kDataFolderName / kLogFolder);

  operation.prepare(home);
  if (::testing::Test::HasFatalFailure()) return;
  // The copy lies beside the home and not in it; otherwise it would be copied into itself and show
  // up among the leftovers.
  const fs::path pristine = home.root().string() + ".pristine";
  copy_tree(home.root(), pristine);
  // The function returns early in many places, so the copy's removal is tied to the scope.
  struct RemovePristine {
    fs::path path;
    ~RemovePristine() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } remove_pristine{pristine};

  Shim shim;
  shim.ignore_below(home.data() / kLogFolder);
  const Snapshot before = snapshot(home, operation, ignored);

  // What starting and opening alone leave: part of either state.
  start_again_and_open(home, operation, "before the operation");
  if (::testing::Test::HasFatalFailure()) return;
  const std::set<std::string> started_paths = paths_below(home, ignored);
  restore(home, pristine);

  // The run without a kill: its count of calls and the finished state.
  base::testing::TempDir traced;
  // Kept in a folder of its own, because a trace inside the home would count as a leftover.
  const fs::path trace = traced / "calls.txt";
  {
    shim.reset();
    std::map<std::string, std::string> tracing;
    if (operation.also_kill_before) tracing["KILL_TRACE"] = trace.string();
    Program program(home, &shim, tracing);
    if (!program.ready()) {
      ADD_FAILURE() << operation.name << ": the program does not start";
      return;
    }
    // The preparation runs before the shim is armed, here and at each point. Its calls are not
    // counted, so a number means a call of the operation in both runs.
    const Prepared prepared = operation.before ? operation.before(program) : Prepared{};
    if (::testing::Test::HasFatalFailure()) return;
    shim.arm();
    auto answer = operation.run(program, prepared);
    shim.disarm();
    report.calls = shim.count();
    if (!answer || !answer->ok) {
      ADD_FAILURE() << operation.name << ": the operation does not finish without a kill: "
                    << (answer ? answer->error_text() : "the program ended");
      return;
    }
    EXPECT_EQ(program.stop(), 0);
  }
  // The finished state is taken after another start, as it is at the points, so what a start
  // changes is on both sides of the comparison.
  start_again_and_open(home, operation, "after the operation");
  if (::testing::Test::HasFatalFailure()) return;
  const Snapshot after = snapshot(home, operation, ignored);
  for (std::size_t i = 0; i < operation.watched.size(); ++i) {
    // If the operation changed nothing, both states would be equal and no point could fail.
    EXPECT_NE(before.watched[i], after.watched[i])
        << operation.name << ": the operation does not change " << operation.watched[i];
  }

  // The points, spread evenly over the counted calls, the first and the last included.
  std::vector<std::uint64_t> points;
  const std::uint64_t wanted = kill_points(kDefaultPoints);
  // At least 1, so one point is tried even if no call was counted.
  const std::uint64_t total = std::max<std::uint64_t>(report.calls, 1);
  if (const char* only = std::getenv("KILL_ONLY"); only != nullptr && *only != '\0') {
    points.push_back(std::stoull(only));
  } else if (wanted == 0 || wanted >= total) {
    // When more points are wanted than there are calls, the calls are tried in whole rounds: 24
    // wanted and 10 calls make 2 rounds, 20 points. With 0 wanted there is one round.
    for (std::uint64_t round = 0; round < std::max<std::uint64_t>(1, wanted / total); ++round) {
      for (std::uint64_t n = 1; n <= total; ++n) points.push_back(n);
    }
  } else {
    // With 24 wanted of 100 calls, i = 0 gives 1, i = 1 gives 1 + 99/23 = 5, and i = 23 gives 100.
    // If a single point is wanted the divisor becomes 1 instead of 0, and call 1 is chosen.
    for (std::uint64_t i = 0; i < wanted; ++i) points.push_back(1 + i * (total - 1) / (wanted - 1 ? wanted - 1 : 1));
  }
  // A single point, as KILL_ONLY gives, stays the only one. Removing duplicates below also folds
  // repeated rounds into one.
  if (operation.also_kill_before && points.size() > 1) {
    const auto also = traced_calls(trace, operation.also_kill_before);
    EXPECT_FALSE(also.empty()) << operation.name << ": no call of the run without a kill is one to kill before";
    points.insert(points.end(), also.begin(), also.end());
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
  }

  for (const std::uint64_t point : points) {
    const std::string where =
        fmt::format("{} of {}, point {} of {} counted calls", test_name, operation.name, point, report.calls);
    SCOPED_TRACE(where + " (KILL_ONLY=" + std::to_string(point) + " repeats it)");
    restore(home, pristine);
    shim.reset();
    std::string at_call;
    std::optional<Answer> answer;
    {
      // The block makes sure that this program and its connection are gone before the next start
      // uses the same home.
      Program program(home, &shim);
      ASSERT_TRUE(program.ready()) << where << ": the program does not start";
      const Prepared prepared = operation.before ? operation.before(program) : Prepared{};
      if (::testing::Test::HasFatalFailure()) return;
      if (kind == Kind::Kill) {
        shim.arm(point, 0);
      } else {
        shim.arm(0, point);
      }
      answer = operation.run(program, prepared);
      shim.disarm();
      at_call = shim.at_call();
      const std::uint64_t refused = shim.refused();
      if (kind == Kind::Kill) {
        // An answer does not prove that the kill was missed, so the exit code decides; only a
        // clean end counts as having outrun it.
        if (answer) {
          // The work an answer leaves running (a held change let go, say) may
          // meet the kill before it is disarmed: that is a kill like any other.
          const int ended = program.stop();
          EXPECT_TRUE(ended == 0 || ended == 128 + SIGKILL) << where << ": the program ended with " << ended;
          if (ended == 0) ++report.finished;
        } else {
          // Without an answer the cause must be the shim's SIGKILL, seen as 137; a crash of the
          // program has another code.
          EXPECT_EQ(program.wait_for_end(), 128 + SIGKILL) << where << ": the program ended otherwise than by the kill";
        }
      } else {
        // A full disk must be survived: the program has to answer, and end cleanly when asked to.
        ASSERT_TRUE(answer) << where << ": the program ended on a full disk (at " << at_call << ")";
        if (!answer->ok) {
          EXPECT_NE(answer->error_text().find(kNoSpace), std::string::npos)
              << where << ": a full disk (from " << at_call << ") failed the operation with " << answer->error_text();
        } else if (refused == 0) {
          ++report.finished;
        }
        EXPECT_EQ(program.stop(), 0) << where;
      }
    }
    start_again_and_open(home, operation, where, kind == Kind::Kill ? at_call : std::string());
    if (::testing::Test::HasFatalFailure()) return;
    ++report.points;

    const Snapshot now = snapshot(home, operation, ignored);
    // Holds the common state of the watched trees, or Neither once two of them differ. One tree
    // before and another finished is thus counted in neither total; after a kill that is no
    // failure by itself, but on a full disk the two checks below reject it.
    std::optional<Held> held_by_all;
    for (std::size_t i = 0; i < operation.watched.size(); ++i) {
      const bool is_before = now.watched[i] == before.watched[i];
      const bool is_after = now.watched[i] == after.watched[i];
      const Held held = is_before ? Held::Before : is_after ? Held::After : Held::Neither;
      if (held == Held::Neither) {
        ADD_FAILURE() << where << " (" << (at_call.empty() ? "no call reached" : at_call)
                      << "): " << operation.watched[i]
                      << " holds neither the state before nor the finished one.\n  against before:"
                      << tree_difference(before.watched[i], now.watched[i])
                      << "\n  against finished:" << tree_difference(after.watched[i], now.watched[i]);
      }
      if (!held_by_all) held_by_all = held;
      if (*held_by_all != held) held_by_all = Held::Neither;
    }
    if (held_by_all == Held::Before) ++report.before_states;
    if (held_by_all == Held::After) ++report.after_states;
    // An error that was reported promises that nothing changed, and a success that everything did.
    // After a kill there is no such promise, so either state will do.
    if (kind == Kind::FullDisk && answer && !answer->ok) {
      EXPECT_EQ(held_by_all, Held::Before) << where << ": the operation failed on a full disk (from " << at_call
                                           << ") but did not keep the state before";
    }
    if (kind == Kind::FullDisk && answer && answer->ok) {
      EXPECT_EQ(held_by_all, Held::After)
          << where << ": the operation answered success on a full disk (from " << at_call << ") but did not finish";
    }
    std::vector<std::string> left;
    for (const auto& path : now.paths) {
      // A path is a leftover if it is in neither state, was not made by a mere start and is not
      // one of the files checked by reading them back.
      if (!before.paths.contains(path) && !after.paths.contains(path) && !started_paths.contains(path) &&
          !is_state_file(path)) {
        left.push_back(path);
      }
    }
    EXPECT_TRUE(left.empty()) << where << " (" << at_call << "): left behind, in neither state:\n    "
                              << fmt::format("{}", fmt::join(left, "\n    "));
    expect_data_whole(home, where);
    if (operation.check) operation.check(home);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The two state totals can add up to less than the number of points, since mixed states are in
  // neither.
  std::cout << test_name << " of " << operation.name << ": " << report.calls << " counted calls, " << report.points
            << " points: " << report.before_states << " left the state before, " << report.after_states
            << " the finished state (" << report.finished << " outran the "
            << (kind == Kind::Kill ? "kill" : "full disk") << ")" << std::endl;
}

}  // namespace

// Nothing here interrupts the program: the operation's own run has to bring the cancel about. It
// must answer with an error, keep the state before and leave nothing behind.
void run_cancel_test(const Operation& operation) {
  Home home;
  std::vector<fs::path> ignored = operation.ignored;
  ignored.push_back(fs::path("run"));
  ignored.push_back(fs::path("data") / brumo_vpm::io::kDataFolderName / kLogFolder);
  operation.prepare(home);
  if (::testing::Test::HasFatalFailure()) return;
  const Snapshot before = snapshot(home, operation, ignored);
  const std::string where = "the cancelled " + operation.name;
  // What starting and opening alone leave is part of the state before.
  const fs::path pristine = home.root().string() + ".pristine";
  copy_tree(home.root(), pristine);
  start_again_and_open(home, operation, "before the operation");
  const std::set<std::string> started_paths = paths_below(home, ignored);
  restore(home, pristine);
  // Removed before the failure check, so the early return does not leave the copy on the disk.
  fs::remove_all(pristine);
  if (::testing::Test::HasFatalFailure()) return;
  {
    Program program(home);
    ASSERT_TRUE(program.ready()) << where << ": the program does not start";
    const Prepared prepared = operation.before ? operation.before(program) : Prepared{};
    if (::testing::Test::HasFatalFailure()) return;
    const auto answer = operation.run(program, prepared);
    ASSERT_TRUE(answer) << where << ": the program ended";
    EXPECT_FALSE(answer->ok) << where << " answered success";
    // The exact text is asked for, so an operation that failed for another reason does not pass as
    // cancelled.
    EXPECT_EQ(answer->error_text(), "operation cancelled") << where;
    EXPECT_EQ(program.stop(), 0) << where;
  }
  start_again_and_open(home, operation, where);
  if (::testing::Test::HasFatalFailure()) return;
  const Snapshot now = snapshot(home, operation, ignored);
  for (std::size_t i = 0; i < operation.watched.size(); ++i) {
    EXPECT_EQ(now.watched[i], before.watched[i])
        << where << ": " << operation.watched[i]
        << " does not hold the state before:" << tree_difference(before.watched[i], now.watched[i]);
  }
  // A download stopped on the way leaves its package's folder in the cache,
  // empty, as the next download of that package would make it.
  const fs::path cache = fs::path("data") / brumo_vpm::io::kDataFolderName / "Repos";
  const auto empty_cache_folder = [&](const std::string& path) {
    std::error_code ec;
    // Accepts direct children of the cache folder: "Repos/x" passes while it is empty, "Repos/x/y"
    // does not. A path that cannot be examined counts as left behind.
    return fs::path(path).parent_path() == cache && fs::is_empty(home.root() / path, ec) && !ec;
  };
  std::vector<std::string> left;
  for (const auto& path : now.paths) {
    // Unlike in run(), there is no finished state whose paths would be allowed.
    if (!before.paths.contains(path) && !started_paths.contains(path) && !is_state_file(path) &&
        !empty_cache_folder(path)) {
      left.push_back(path);
    }
  }
  EXPECT_TRUE(left.empty()) << where << ": left behind:\n    " << fmt::format("{}", fmt::join(left, "\n    "));
  expect_data_whole(home, where);
  if (operation.check) operation.check(home);
}

KillReport run_kill_test(const Operation& operation) {
  KillReport report;
  // The report is filled along the way, so after an early return it holds the totals reached until
  // then.
  run(operation, Kind::Kill, report);
  return report;
}

KillReport run_full_disk_test(const Operation& operation) {
  KillReport report;
  run(operation, Kind::FullDisk, report);
  return report;
}

}  // namespace quelb::kill_anywhere
