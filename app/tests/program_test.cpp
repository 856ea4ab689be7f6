// The shipped program end to end, headless: its one line of output, the
// start-up script and commands through the real transport, log events, and a
// second start handing its command line over.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/launcher/program_names.hpp"
#include "app/platform/tests/child_process.hpp"
#include "app/server/tests/client.hpp"
#include "app/templates/template_file.hpp"
#include "base/allocator_environment.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_hub/hub_command.hpp"

namespace quelb {
namespace {

using base::testing::kPatience;
using base::testing::TempDir;
using quelb::testing::ChildProcess;
namespace st = quelb::server::testing;

const char* kProgram = QUELB_BINARY_DIR "/app/quelb";
const char* kTestHooksProgram = QUELB_BINARY_DIR "/app/quelb_test_hooks";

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
  auto line = first.read_line(kPatience);
  ASSERT_TRUE(line);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(*line, match, std::regex(R"(QUELB: http://127\.0\.0\.1:(\d+)/auth\?token=[0-9a-f]{64})")))
      << *line;
  auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
  std::string target = line->substr(line->find("/auth"));

  auto auth = st::http_get(port, target);
  ASSERT_EQ(auth.status, 303u);
  // A new user is sent to the first page of the setup, where the program
  // serves its front end (the sanitizer build has none).
  const std::string token = st::token_of(target);
  const bool has_front_end = st::http_get(port, "/setup/appearance/").status == 200;
  EXPECT_EQ(auth.header(st::http::field::location), (has_front_end ? "/setup/appearance/#token=" : "/#token=") + token);

  // The start-up script comes with the sign-in that asks for it.
  st::WsClient ws(port, st::SignIn{token, true}, "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ws.signed_in()) << ws.refused_status() << ws.hello() << ws.signed_in_answer();
  EXPECT_TRUE(ws.signed_in_answer().starts_with(
      R"({"type":"signed-in","startup":"globalThis.brumoGlobalInfo = {\"language\":\"de\",)"))
      << ws.signed_in_answer();
  EXPECT_NE(ws.signed_in_answer().find(R"(\"version\":\"1.1.10\")"), std::string::npos);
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
  auto handed = receive_until(
      ws, [](const std::string& m) { return m.find("single instance remote procedure") != std::string::npos; });
  ASSERT_TRUE(handed);
  EXPECT_NE(handed->find((cwd / "t.quelbtemplate").string()), std::string::npos) << *handed;
  auto imported =
      receive_until(ws, [](const std::string& m) { return m.find("template file received") != std::string::npos; });
  ASSERT_TRUE(imported);

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

// The stop signals are caught, not left to their default: threads that
// libraries start (the web view's JavaScript engine, even without a window)
// leave them unblocked, and a stop that met one of those while the main thread
// was busy ended the program on the spot (143), without its orderly end.
TEST(Program, CatchesTheStopSignalsWhicheverThreadTheyMeet) {
  for (int stop : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(stop));
    TempDir dir;
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    ChildProcess program({kTestHooksProgram, "--headless"},
                         {{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}});
    ASSERT_TRUE(program.read_line(kPatience));
    std::ifstream status("/proc/" + std::to_string(program.pid()) + "/status");
    std::string caught;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigCgt:")) caught = line.substr(line.find_first_not_of(" \t", 7));
    }
    ASSERT_FALSE(caught.empty());
    const unsigned long long mask = std::stoull(caught, nullptr, 16);
    EXPECT_TRUE(mask & (1ULL << (stop - 1))) << "caught signals: " << caught;
    program.signal(stop);
    EXPECT_EQ(program.wait_for(kPatience), 0);
  }
}

TEST(Program, UnknownOptionIsRefusedAtOnce) {
  ChildProcess program({kProgram, "--no-such-option"});
  EXPECT_EQ(program.wait(), 2);
}

// One headless program with its own folders, and a WebSocket session on it.
class HeadlessProgram {
 public:
  // `prepare` fills the program's folders before it starts; `arguments`
  // follow the program's own switch.
  HeadlessProgram(const char* program, std::map<std::string, std::string> env,
                  const std::function<void(const TempDir&)>& prepare = {}, std::vector<std::string> arguments = {}) {
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    if (prepare) prepare(dir_);
    env_ = std::move(env);
    env_["XDG_DATA_HOME"] = (dir_ / "data").string();
    env_["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    env_["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
    arguments.insert(arguments.begin(), {program, "--headless"});
    process_.emplace(arguments, env_);
  }
  ~HeadlessProgram() { (void)stop(); }

  // Ends the program as a stop signal does; its exit code.
  int stop() {
    ws_.reset();
    if (!stopped_) process_->signal(SIGTERM);
    stopped_ = true;
    return process_->wait();
  }

  // Reads the address, signs in and opens the session.
  bool connect() {
    auto line = process_->read_line(kPatience);
    std::smatch match;
    if (!line || !std::regex_match(*line, match, std::regex(R"(QUELB: http://127\.0\.0\.1:(\d+)(/auth\?token=.*))"))) {
      return false;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
    const auto port = port_;
    ws_.emplace(port, st::SignIn{st::token_of(match[2].str())}, "http://127.0.0.1:" + std::to_string(port));
    return ws_->signed_in();
  }

  // Invokes `command` and answers the whole answer message.
  std::optional<std::string> invoke(std::string_view command, std::string_view args = "{}") {
    const std::string id = std::to_string(++next_id_);
    ws_->send(R"({"type":"invoke","id":)" + id + R"(,"command":")" + std::string(command) + R"(","args":)" +
              std::string(args) + "}");
    return receive_until(*ws_,
                         [&](const std::string& m) { return m.find(R"("id":)" + id + ",") != std::string::npos; });
  }

  st::WsClient& ws() { return *ws_; }
  pid_t pid() const { return process_->pid(); }
  std::uint16_t port() const { return port_; }
  const std::map<std::string, std::string>& env() const { return env_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::optional<ChildProcess> process_;
  std::optional<st::WsClient> ws_;
  int next_id_ = 100;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
};

TEST(Program, ADeepLinkFromASecondStartBecomesAPendingRepository) {
  HeadlessProgram program(kProgram, {});
  ASSERT_TRUE(program.connect());
  program.ws().send(R"({"type":"listen","id":1,"event":"deep-link-add-repository"})");
  ASSERT_TRUE(
      receive_until(program.ws(), [](const std::string& m) { return m.find(R"("listening")") != std::string::npos; }));

  // The first start's file is there once it listens; the second start, which
  // only hands the link over, adds none.
  const auto log_files = [&] {
    std::vector<std::string> names;
    for (const auto& e :
         std::filesystem::directory_iterator(program.dir() / "data/DEZavuVereridAvudavodi/brumo/gui-logs")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  };
  const auto before = log_files();
  ASSERT_EQ(before.size(), 1u);
  ChildProcess second({kProgram, "--headless", "link", "diz://vpm/addRepo?url=https%3A%2F%2Fr.example%2Findex.json"},
                      program.env());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(log_files(), before);
  ASSERT_TRUE(receive_until(program.ws(), [](const std::string& m) {
    return m.find("deep-link-add-repository") != std::string::npos && m.find(R"("type":"event")") != std::string::npos;
  }));
  EXPECT_EQ(program.invoke("deep_link_has_add_repository"), R"({"type":"ok","id":101,"value":true})");
  EXPECT_EQ(program.invoke("deep_link_take_add_repository"),
            R"({"type":"ok","id":102,"value":{"url":"https://r.example/index.json","headers":{}}})");
  EXPECT_EQ(program.invoke("deep_link_has_add_repository"), R"({"type":"ok","id":103,"value":false})");
}

// A start that hands a link or a template file to the running program shows
// nothing on the terminal, on standard output or standard error: what it
// logged before it knew that it hands over (the data folder it found, at
// Debug) is for a start that runs.
TEST(Program, AHandOverShowsNothingOnTheTerminal) {
  TempDir files;
  const std::string template_file = files.write("gift.quelbtemplate", "{}").string();
  const std::string link = "diz://vpm/addRepo?url=https%3A%2F%2Fr.example%2Findex.json";
  HeadlessProgram program(kProgram, {});
  ASSERT_TRUE(program.connect());
  const std::vector<std::string> rows[] = {{link}, {"link", link}, {template_file}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.back());
    std::vector<std::string> arguments = {kProgram, "--headless"};
    arguments.insert(arguments.end(), row.begin(), row.end());
    ChildProcess second(arguments, program.env(), -1, ChildProcess::Errors::WithOutput);
    EXPECT_EQ(second.wait_for(kPatience), 0);
    EXPECT_EQ(second.read_to_end(kPatience), "");
  }
}

// A template file given to the first start, and one handed over by a second
// start, land in the user's templates; each import is announced and counted.
TEST(Program, TemplateFilesFromTheCommandLineAreImported) {
  TempDir files;
  auto write_template = [&](std::string name) {
    templates::QuelbTemplateContent content;
    content.display_name = name;
    content.id = "com.example." + name;
    content.base = "com.kelvoran.brumo.ziruro.worlds";
    return files.write(name + ".quelbtemplate", *templates::serialize_template_file(content));
  };
  const auto first = write_template("first");
  const auto second = write_template("second");
  HeadlessProgram program(kProgram, {}, {}, {first.string()});
  ASSERT_TRUE(program.connect());
  const auto installed = [&](std::string name) {
    return program.dir() / "data" / std::string(brumo_vpm::io::kDataFolderName) / "brumo/templates" /
           (name + ".quelbtemplate");
  };

  // An import is counted once it has finished, after its event: the count is
  // read (and cleared) until an import shows in it.
  const auto take_count = [&] {
    std::optional<std::string> counted;
    base::testing::eventually(
        [&] {
          counted = program.invoke("deep_link_imported_clear_non_toasted_count");
          return !counted || counted->find(R"("value":0})") == std::string::npos;
        },
        kPatience, std::chrono::milliseconds(20));
    return counted;
  };

  // The first start's import may finish before the session opens: it is
  // counted for the front end to pick up.
  auto counted = take_count();
  ASSERT_TRUE(counted);
  EXPECT_NE(counted->find(R"("value":1})"), std::string::npos) << *counted;
  EXPECT_EQ(TempDir::read_file(installed("first")), TempDir::read_file(first));

  program.ws().send(R"({"type":"listen","id":1,"event":"templates-imported"})");
  ASSERT_TRUE(
      receive_until(program.ws(), [](const std::string& m) { return m.find(R"("listening")") != std::string::npos; }));
  ChildProcess later({kProgram, "--headless", second.string()}, program.env());
  EXPECT_EQ(later.wait(), 0);
  auto announced = receive_until(program.ws(), [](const std::string& m) {
    return m.find(R"("type":"event")") != std::string::npos && m.find("templates-imported") != std::string::npos;
  });
  ASSERT_TRUE(announced);
  EXPECT_NE(announced->find(R"({"imported":1,"failed":0,"duplicates":[]})"), std::string::npos) << *announced;
  EXPECT_EQ(TempDir::read_file(installed("second")), TempDir::read_file(second));
  counted = take_count();
  ASSERT_TRUE(counted);
  EXPECT_NE(counted->find(R"("value":1})"), std::string::npos) << *counted;
}

TEST(Program, OnlyTheTestHooksBuildTakesTheUpdateServerFromTheEnvironment) {
  base::testing::HttpServer server;
  server.on(
      "/release.json",
      base::testing::HttpResponse::ok(
          R"({"version":"9.0.0","notes":"Big","platforms":{"linux-x86_64":{"url":"https://u.example/i","signature":"","args":[]}}})"));
  const std::map<std::string, std::string> env = {
      {"___QUELB_UPDATER_URL_OVERRIDE_DEBUG_ONLY_FEATURE_YOU_SHOULD_NOT_USE_THIS___", server.url("/release.json")}};
  {
    HeadlessProgram hooks(kTestHooksProgram, env);
    ASSERT_TRUE(hooks.connect());
    EXPECT_EQ(hooks.invoke("util_check_for_update"),
              R"({"type":"ok","id":101,"value":{"version":0,"current_version":"1.1.10","latest_version":"9.0.0",)"
              R"("updater_status":"NotUpdatable","update_description":"Big","updater_disabled_messages":null}})");
  }
  ASSERT_EQ(server.requests_to("/release.json").size(), 1u);
  {
    // The shipped program asks its own server whatever the environment says.
    HeadlessProgram shipped(kProgram, env);
    ASSERT_TRUE(shipped.connect());
    auto answer = shipped.invoke("util_check_for_update");
    ASSERT_TRUE(answer);
  }
  EXPECT_EQ(server.requests_to("/release.json").size(), 1u);
}

// The NUL-separated environment a running process was started with.
std::vector<std::string> environment_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

TEST(Launcher, BecomesTheProgramBesideItWithTheAllocatorTunedUnlessTheUserSetIt) {
  struct Row {
    std::optional<std::string> users_value;
    std::string expected;
  };
  const Row rows[] = {{std::nullopt, "TCMALLOC_TRANSFER_NUM_OBJ=1024"}, {"64", "TCMALLOC_TRANSFER_NUM_OBJ=64"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    ::unsetenv(base::kAllocatorBatchVariable);
    std::map<std::string, std::string> env;
    if (row.users_value) env[base::kAllocatorBatchVariable] = *row.users_value;
    HeadlessProgram program(kProgram, env);
    ASSERT_TRUE(program.connect());
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(program.pid()) + "/exe", error).filename(),
              launcher::kProgramName);
    auto environment = environment_of(program.pid());
    EXPECT_NE(std::find(environment.begin(), environment.end(), row.expected), environment.end());
  }
}

TEST(Launcher, IsWhatTheLinkHandlerStarts) {
  HeadlessProgram program(kProgram, {});
  ASSERT_TRUE(program.connect());
  auto answer = program.invoke("deep_link_install_diz");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("type":"ok")"), std::string::npos) << *answer;
  std::ifstream entry(program.dir() / "data" / "applications" / "com.kelvoran.brumo-gui.desktop");
  std::string text(std::istreambuf_iterator<char>(entry), {});
  EXPECT_NE(text.find("Exec=" + std::string(kProgram) + " link %u"), std::string::npos) << text;
}

// The refresh at start and a call share one update from Unity Hub, each may
// wait for the other, and the Hub may take its whole time-out: a stop must end
// them all at once.
TEST(Program, AStopEndsARunningUnityHubAtOnce) {
  HeadlessProgram program(kProgram, {}, [](const TempDir& dir) {
    const auto hub = dir.write_script("hub", "touch \"$0.started\"\nexec sleep 600\n");
    const auto data = dir / "data" / std::string(brumo_vpm::io::kDataFolderName);
    std::filesystem::create_directories(data);
    // A temporary folder's name needs no escaping in JSON.
    std::ofstream(data / "settings.json") << R"({"pathToUnityHub":")" << hub.string() << R"("})";
  });
  ASSERT_TRUE(program.connect());
  ASSERT_EQ(program.invoke("environment_set_unity_hub_access_method", R"({"unityHubAccessMethod":"CallHub"})"),
            R"({"type":"ok","id":101,"value":null})");
  program.ws().send(R"({"type":"invoke","id":1,"command":"environment_update_unity_paths_from_unity_hub","args":{}})");
  const auto started = program.dir() / "hub.started";
  ASSERT_TRUE(base::testing::eventually([&] { return std::filesystem::exists(started); }));
  const auto hub_running = std::chrono::steady_clock::now();
  // Time for the refresh, a second after start, to join the call's Hub (the
  // program says nothing when it does). A machine too busy for that stops the
  // refresh in its delay instead, which must end at once all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(program.stop(), 0);
  // Before the Hub's time-out could have ended it: a program that waits the
  // Hub out takes at least that long however fast the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - hub_running, brumo_vpm::unity_hub::kHubTimeout);
}

// What a command starts (here the file manager, through xdg-open) holds none
// of the server's sockets: not the signed-in page's connection, over which it
// could call commands as the page, nor the listening socket, on which it could
// take the page's next request and the token it carries. And once the program
// has ended its port refuses connections, though the file manager runs on.
TEST(Program, ProgramsItStartsGetNoneOfItsSockets) {
  TempDir tools;
  tools.write_script("xdg-open",
                     "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$0.part\"\n"
                     "echo $$ >> \"$0.part\"\nmv \"$0.part\" \"$0.seen\"\nexec sleep 600\n");
  HeadlessProgram program(kProgram, {{"PATH", tools.path().string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(program.connect());
  ASSERT_EQ(program.invoke("util_open", R"({"path":"/","ifNotExists":"ErrorIfNotExists"})"),
            R"({"type":"ok","id":101,"value":null})");
  const auto seen_file = tools / "xdg-open.seen";
  ASSERT_TRUE(base::testing::eventually([&] { return std::filesystem::exists(seen_file); }));
  const std::string seen = TempDir::read_file(seen_file);
  const auto opener = static_cast<pid_t>(std::stol(seen.substr(seen.rfind('\n', seen.size() - 2) + 1)));
  struct KillOpener {
    pid_t pid;
    ~KillOpener() { ::kill(pid, SIGKILL); }
  } kill_opener{opener};
  EXPECT_EQ(seen.find("socket:"), std::string::npos) << seen;

  EXPECT_EQ(program.stop(), 0);
  ASSERT_EQ(::kill(opener, 0), 0) << "the file manager still runs";
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(program.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(client);
  EXPECT_EQ(connected, -1);
  EXPECT_EQ(error, ECONNREFUSED);
}

TEST(Launcher, WithoutItsProgramFailsAsAShellDoes) {
  TempDir dir;
  std::filesystem::copy_file(kProgram, dir / "quelb");
  std::filesystem::permissions(dir / "quelb", std::filesystem::perms::owner_all);
  ChildProcess alone({(dir / "quelb").string(), "--headless"});
  EXPECT_EQ(alone.wait(), 127);
}

}  // namespace
}  // namespace quelb
