// bench_window: the window's start to its first shown project list, beside
// the floor of a bare WebKitGTK window showing a static page, side by side in
// one run on an X server of the benchmark's own (Xvfb).
//
// The program is the test-hooks build, which says "QUELB-TEST: shown" once its
// page has drawn a row of the project list (--test-shown, the page script of
// app/platform/linux/shown_probe.hpp); the floor, bare_window, is a GTK
// window with a WebKitGTK view and nothing else, on a static file holding the
// same number of rows, and says so through the same page script. Each start
// is timed from its exec to that line. The program starts in a home as a user
// has it after some weeks: a few dozen projects listed in the database, each
// a folder with its manifests and packages, the official and curated
// repositories and three of the user's own cached (served on 127.0.0.1 by the
// benchmark, as is the update check's answer), the set-up done. The two
// programs start in turn, round by round; the summary gives the best and the
// median of each, the program's steps (its server listening, its page loaded,
// the list shown) and their ratio (goal: at most 1.5).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/testing/http_server.hpp"
#include "bench/common/generated_project.hpp"
#include "bench/common/median.hpp"
#include "bench/common/quiet_log.hpp"
#include "bench/common/repository_document.hpp"
#include "bench/common/smoke.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/writer.hpp"
#include "core/repository/predefined_repositories.hpp"
#include "core/unity_project/unity_project.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr std::string_view kListRow = "tr[data-project-path]";
constexpr std::string_view kShown = "QUELB-TEST: shown";
// A guard against a start that never shows its page, not a verdict on speed.
constexpr auto kPatience = std::chrono::seconds(180);

// Ends the run, through main, so that every program started is stopped and
// the generated home removed on the way.
struct Failure {
  std::string why;
};
[[noreturn]] void fail(const std::string& why) { throw Failure{why}; }

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) fail("cannot write " + path.string());
}

// A folder of the benchmark's own, removed at the end.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "quelb-bench-window-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A started program: its standard output read line by line, killed and
// reaped when dropped.
class Child {
 public:
  // Its standard error goes to `errors` (to /dev/null when empty).
  Child(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra_env,
        const fs::path& errors = {}, int extra_fd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (!extra_env.contains(entry.substr(0, entry.find('=')))) env.push_back(std::move(entry));
    }
    for (const auto& [name, value] : extra_env) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors.empty() ? "/dev/null" : errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    started_ = Clock::now();
    if (::posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      fail("cannot start " + args[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // An orderly end first; a program that does not end is killed.
      for (int i = 0; i < 1000 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::poll(nullptr, 0, 10);
      if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  Clock::time_point started() const { return started_; }

  // The next line of standard output; nullopt at its end or after `patience`.
  std::optional<std::string> read_line(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  Clock::time_point started_;
};

// An X server of the benchmark's own.
class Xvfb {
 public:
  // What the server says goes to `log`.
  explicit Xvfb(const fs::path& log) {
    int display_pipe[2];
    if (::pipe2(display_pipe, O_CLOEXEC) != 0) fail("pipe");
    server_.emplace(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                 // An X server resets when its last client leaves, and refuses the
                                 // next one while it does: the windows start one after another.
                                 "-noreset"},
        std::map<std::string, std::string>{}, log, display_pipe[1]);
    ::close(display_pipe[1]);
    char c = 0;
    while (::read(display_pipe[0], &c, 1) == 1 && c != '\n') display_.push_back(c);
    ::close(display_pipe[0]);
    if (display_.empty()) fail("Xvfb did not start (scripts/install-deps.sh installs it)");
    display_.insert(display_.begin(), ':');
  }
  const std::string& display() const { return display_; }

 private:
  std::optional<Child> server_;
  std::string display_;
};

// One cache file of a repository, as the program keeps it.
std::string repository_cache(std::mt19937& random, std::string_view id, std::size_t bytes) {
  brumo_vpm::json::Writer w(brumo_vpm::json::Layout::Pretty);
  w.begin_object();
  w.key("repo");
  w.begin_object();
  bench::write_repository_members(w, random, {.id = std::string(id), .versions_per_package = 8, .target_bytes = bytes});
  w.end_object();
  w.key("brumo");
  w.begin_object();
  w.key("etag");
  w.string("\"abc\"");
  w.end_object();
  w.end_object();
  return w.take();
}

// The user's home as the program finds it after some weeks of use.
class Home {
 public:
  Home(const fs::path& root, std::size_t projects, const base::testing::HttpServer& server) : root_(root) {
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "config");
    std::mt19937 random(11);
    write_data(std::string(brumo_vpm::repository::kOfficialRepositoryCache),
               repository_cache(random, "official", bench::sized<std::size_t>(8u << 20, 256u << 10)));
    write_data(std::string(brumo_vpm::repository::kCuratedRepositoryCache),
               repository_cache(random, "curated", bench::sized<std::size_t>(2u << 20, 64u << 10)));
    std::string user_repos;
    for (int i = 0; i < 3; ++i) {
      const std::string id = fmt::format("user{}", i);
      const std::string cache = repository_cache(random, id, bench::sized<std::size_t>(1u << 20, 32u << 10));
      write_data("Repos/" + id + ".json", cache);
      user_repos +=
          fmt::format(R"({}{{"localPath":"{}","url":"{}","id":"{}","name":"{}","headers":{{}}}})", i == 0 ? "" : ",",
                      (data() / "Repos" / (id + ".json")).string(), server.url("/" + id + "/index.json"), id, id);
    }
    write_data("settings.json", fmt::format(R"({{"defaultProjectPath":"{}","userRepos":[{}]}})",
                                            (root_ / "Projects").string(), user_repos));
    write_data(
        "brumo/gui-config.json",
        fmt::format(R"({{"setupProcessProgress":31,"windowSize":{{"width":{},"height":{}}}}})", kWidth, kHeight));

    brumo_vpm::io::DefaultEnvironmentIo io(data());
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(io);
    if (!connection) fail("cannot open the database: " + connection.error().describe());
    for (std::size_t i = 0; i < projects; ++i) {
      const fs::path folder = root_ / "Projects" / fmt::format("Avatar Project {:02}", i + 1);
      write_project(folder, i);
      auto project = brumo_vpm::unity_project::UnityProject::load(folder);
      if (!project) fail("cannot load " + folder.string() + ": " + project.error().describe());
      if (!brumo_vpm::diz_db::add_project(*connection, *project)) fail("cannot list " + folder.string());
    }
    if (!connection->save(io)) fail("cannot save the database");
  }

  fs::path data() const { return root_ / "data" / std::string(brumo_vpm::io::kDataFolderName); }
  const fs::path& root() const { return root_; }

 private:
  void write_data(const std::string& relative, std::string_view text) const { write_file(data() / relative, text); }

  // A project with the manifests and a few packages, as the list reads them.
  static void write_project(const fs::path& folder, std::size_t index) {
    constexpr std::string_view kUnity[] = {"2022.3.22f1", "2022.3.6f1", "2019.4.31f1"};
    const std::string_view unity = kUnity[index % 3];
    write_file(folder / "ProjectSettings/ProjectVersion.txt",
               fmt::format("m_EditorVersion: {}\nm_EditorVersionWithRevision: {} (887be4894c44)\n", unity, unity));
    write_file(folder / "ProjectSettings/ProjectSettings.asset", "PlayerSettings:\n  productName: Avatar\n");
    write_file(folder / "Assets/Scenes/Main.unity", "%YAML 1.1\n--- !u!29 &1\nOcclusionCullingSettings: {}\n");
    write_file(folder / "Packages/manifest.json", R"({"dependencies":{"com.unity.timeline":"1.6.4"}})");
    std::string dependencies, locked;
    for (int p = 0; p < 4; ++p) {
      const std::string name = fmt::format("com.example.tool{}", p);
      const std::string version = fmt::format("1.{}.{}", p, index % 5);
      dependencies += fmt::format(R"({}"{}":{{"version":"{}"}})", p == 0 ? "" : ",", name, version);
      locked += fmt::format(R"({}"{}":{{"version":"{}","dependencies":{{}}}})", p == 0 ? "" : ",", name, version);
      write_file(folder / "Packages" / name / "package.json",
                 fmt::format(R"({{"name":"{}","version":"{}","displayName":"Tool {}"}})", name, version, p));
    }
    write_file(folder / "Packages/vpm-manifest.json",
               fmt::format(R"({{"dependencies":{{{}}},"locked":{{{}}}}})", dependencies, locked));
  }

  fs::path root_;
};

// The floor's page: the same number of rows as the program's list, as static text.
std::string static_page(std::size_t rows) {
  std::string body;
  for (std::size_t i = 0; i < rows; ++i) {
    body += fmt::format(
        "<tr data-project-path=\"/p/{0}\"><td>Avatar Project {0:02}</td><td>2022.3.22f1</td><td>2 days ago</td></tr>\n",
        i + 1);
  }
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>QUELB</title>"
         "<style>body{font-family:sans-serif;margin:0}table{width:100%;border-collapse:collapse}"
         "td{padding:8px;border-bottom:1px solid #ddd}</style></head><body><h1>Projects</h1><table>\n" +
         body + "</table></body></html>\n";
}

struct Start {
  double shown_ms = 0;
  std::optional<double> listening_ms;  // the program's server listening
  std::optional<double> loaded_ms;     // the program's page loaded
};

// Starts a window and reads its output until it says its page is shown.
// Its standard error is kept in `errors`, to say why a start failed.
Start time_start(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env,
                 const fs::path& errors) {
  Child child(arguments, env, errors);
  Start start;
  const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - child.started()).count(); };
  for (;;) {
    auto line = child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
    if (!line) {
      std::ifstream in(errors);
      const std::string said((std::istreambuf_iterator<char>(in)), {});
      std::ifstream x(errors.parent_path() / "xvfb.log");
      const std::string x_said((std::istreambuf_iterator<char>(x)), {});
      fail(arguments.front() + " ended or stalled before its page was shown; it said:\n" +
           said.substr(said.size() > 4000 ? said.size() - 4000 : 0) + "\nthe X server said:\n" +
           x_said.substr(x_said.size() > 4000 ? x_said.size() - 4000 : 0));
    }
    if (line->starts_with("QUELB-TEST: signed in at ")) start.listening_ms = since();
    if (*line == "QUELB-TEST: page loaded") start.loaded_ms = since();
    if (*line == kShown) {
      start.shown_ms = since();
      return start;
    }
  }
}

struct Series {
  std::vector<double> ms;
  double best() const { return *std::min_element(ms.begin(), ms.end()); }
  double median() const { return bench::median(ms); }
};

int run() {
  const std::size_t projects = bench::sized<std::size_t>(36, 12);
  const int rounds = bench::sized(12, 2);

  base::testing::HttpServer server;
  server.on("/release.json", base::testing::HttpResponse::ok(R"({"version":"v0.0.1","notes":"","platforms":{}})",
                                                             {{"Content-Type", "application/json"}}));
  Folder folder;
  // QUELB_BENCH_WINDOW_HOME keeps the home where it names, to start the
  // program in it by hand and look into a start.
  const char* kept = std::getenv("QUELB_BENCH_WINDOW_HOME");
  const fs::path where = kept != nullptr ? fs::path(kept) : folder.path();
  Home home(where / "user", projects, server);
  write_file(where / "floor/index.html", static_page(projects));
  const std::string floor_page = "file://" + (where / "floor/index.html").string();
  const std::string load_before = bench::load_average();
  Xvfb xvfb(folder.path() / "xvfb.log");
  const fs::path errors = folder.path() / "errors.log";

  // Both windows in the same surroundings: this X server, no accessibility
  // bus to look for, GTK's settings in memory.
  std::map<std::string, std::string> env = {{"DISPLAY", xvfb.display()},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"NO_AT_BRIDGE", "1"},
                                            {"GSETTINGS_BACKEND", "memory"},
                                            {"HOME", (home.root() / "home").string()},
                                            {"XDG_CONFIG_HOME", (home.root() / "config").string()},
                                            {"XDG_DATA_HOME", (home.root() / "data").string()},
                                            {"XDG_RUNTIME_DIR", (home.root() / "run").string()}};
  std::map<std::string, std::string> program_env = env;
  // As the launcher starts the program.
  program_env["TCMALLOC_TRANSFER_NUM_OBJ"] = "1024";
  program_env["___QUELB_UPDATER_URL_OVERRIDE_DEBUG_ONLY_FEATURE_YOU_SHOULD_NOT_USE_THIS___"] =
      server.url("/release.json");
  const std::vector<std::string> program = {QUELB_TEST_HOOKS_PROGRAM, "--test-shown=" + std::string(kListRow)};
  const std::vector<std::string> floor = {BARE_WINDOW, floor_page, std::string(kListRow), std::to_string(kWidth),
                                          std::to_string(kHeight)};

  // QUELB_BENCH_WINDOW_BESIDE names another test-hooks build (an older one,
  // say) to start in every round as well, for a change's figures side by side.
  const char* beside_program = std::getenv("QUELB_BENCH_WINDOW_BESIDE");
  std::optional<std::vector<std::string>> other;
  if (beside_program != nullptr) other = {beside_program, "--test-shown=" + std::string(kListRow)};

  // A first start of each, not counted: the files into the page cache.
  (void)time_start(floor, env, errors);
  (void)time_start(program, program_env, errors);
  if (other) (void)time_start(*other, program_env, errors);
  Series ours, bare, beside, listening, loaded;
  for (int round = 0; round < rounds; ++round) {
    // Which goes first changes from round to round, so neither always
    // starts just after the other has ended.
    const bool floor_first = round % 2 == 0;
    if (floor_first) bare.ms.push_back(time_start(floor, env, errors).shown_ms);
    if (other && !floor_first) beside.ms.push_back(time_start(*other, program_env, errors).shown_ms);
    const Start start = time_start(program, program_env, errors);
    if (other && floor_first) beside.ms.push_back(time_start(*other, program_env, errors).shown_ms);
    if (!floor_first) bare.ms.push_back(time_start(floor, env, errors).shown_ms);
    ours.ms.push_back(start.shown_ms);
    if (start.listening_ms) listening.ms.push_back(*start.listening_ms);
    if (start.loaded_ms) loaded.ms.push_back(*start.loaded_ms);
  }
  if (listening.ms.empty() || loaded.ms.empty()) fail("the program did not report its steps");

  std::printf(
      "\nwindow start to the shown project list (%zu projects), %d rounds side by side, load %s before, %s after\n",
      projects, rounds, load_before.c_str(), bench::load_average().c_str());
  std::printf(
      "  program: best %.0f ms, median %.0f ms; bare WebKitGTK window on a static page: best %.0f ms, median %.0f ms\n",
      ours.best(), ours.median(), bare.best(), bare.median());
  std::printf(
      "  the program's steps, medians from its start: server listening %.0f ms, page loaded %.0f ms, list shown %.0f "
      "ms\n",
      listening.median(), loaded.median(), ours.median());
  if (other) {
    std::printf("  beside it %s: best %.0f ms, median %.0f ms, ratio to the bare window %.2f\n", beside_program,
                beside.best(), beside.median(), beside.median() / bare.median());
  }
  const double ratio = ours.median() / bare.median();
  std::printf("ratio program / bare window: best %.2f, median %.2f (goal <= 1.5)\n", ours.best() / bare.best(), ratio);
  return bench::goal_status(ratio <= 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bench::initialize(&argc, argv);
  bench::quiet_logs();
  try {
    return run();
  } catch (const Failure& failure) {
    std::fprintf(stderr, "bench_window: %s\n", failure.why.c_str());
    return 1;
  }
}
