#pragma once
// The kill-anywhere harness: runs the real program (the test-hooks build,
// headless, in a temporary home), starts one operation that writes many
// files, kills the program with SIGKILL at many points spread over that
// operation's writes, starts it again, does what a user does next (opens the
// project), and checks what is on disk:
//   - every watched tree (a project, the projects folder, ...) holds, byte for
//     byte, what it held before the operation or what the operation makes;
//   - the data folder's settings and database read back whole;
//   - nothing is left anywhere in the home (the user's folders and the data
//     folder alike) that neither the state before nor the finished operation
//     has: no temporary file, no work folder. (The data folder's settings and
//     database may come of work at start that any run does, as the machine
//     lets it; they are checked to read back whole instead.)
// The same verdict holds for a full disk: from a chosen write on, every call
// that would take space fails with ENOSPC; the operation must then fail with a
// clear error ("No space left on device") and keep the old state, or succeed
// whole.
//
// The kill points are counted calls, not moments: a small library of the
// test's own (kill_shim.cpp, loaded with LD_PRELOAD) counts the program's
// file-changing calls once the operation starts and kills the program just
// before call N. A first run without a kill counts the operation's calls
// (its total T) and records the finished state; the points are then spread
// evenly over 1..T, the first and the last call included. The count of a run
// with threads varies a little from run to run; a point past the run's end
// leaves the finished state, which is a valid outcome.
//
// Use (see package_changes_kill_test.cpp for full examples):
//
//   Operation op;
//   op.name = "install";
//   op.prepare = [](Home& home) { ... write the project, serve a repository ... };
//   op.before = [](Program& program) { ... the calls a user makes first ... return Prepared{...}; };
//   op.run = [](Program& program, const Prepared& prepared) { return program.call("...", {...}); };
//   op.open_next = [](Program& program) { ... what the user does after the start ... };
//   op.watched = {"Projects/Project"};
//   KillReport report = run_kill_test(op);        // gtest failures for every wrong outcome
//   KillReport full = run_full_disk_test(op);
//
// Knobs (environment): KILL_POINTS=<n> kill points per operation (default 24,
// fewer in the sanitizer build), KILL_POINTS=all for every counted call;
// KILL_ONLY=<n> runs the one point n (to repeat a failure the test named);
// KILL_SHOW_LOG=1 lets the programs' log through to standard error;
// KILL_TRACE=<file> lists every counted call of every run in that file.
//
// Everything here waits for events (an answer, the program's end, a log
// entry); kPatience is only a guard against a hang.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::kill_anywhere {

namespace fs = std::filesystem;

// A home for the program: HOME, the XDG folders and the data folder inside one
// temporary folder, and an HTTP server on 127.0.0.1 for the test's
// repositories (and the update check, which must not leave the machine).
class Home {
 public:
  Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  // HOME; the user's folders (projects, backups) go below it.
  const fs::path& root() const { return dir_.path(); }
  // The program's data folder ($XDG_DATA_HOME/<data folder name>).
  fs::path data() const;
  fs::path operator/(std::string_view relative) const { return root() / relative; }
  // Writes a file below the home, its folders made.
  fs::path write(std::string_view relative, std::string_view bytes) const { return dir_.write(relative, bytes); }
  // A file below the data folder.
  fs::path write_data(std::string_view relative, std::string_view bytes) const;
  // The answers the scripted dialogs give, one a line (see app/platform/testing/scripted_dialogs.cpp).
  void answer_dialogs(std::string_view lines) const;
  base::testing::HttpServer& server() { return server_; }
  const base::testing::HttpServer& server() const { return server_; }

  // The environment the program runs with.
  std::map<std::string, std::string> environment() const;

 private:
  base::testing::TempDir dir_;
  base::testing::HttpServer server_;
};

// The page shared with the kill shim in the program (kill_control.hpp).
class Shim {
 public:
  Shim();
  ~Shim();
  Shim(const Shim&) = delete;
  Shim& operator=(const Shim&) = delete;

  // LD_PRELOAD and the page's file, for the program's environment.
  std::map<std::string, std::string> environment() const;
  // Before a program starts: no process yet, nothing armed, counts at zero.
  void reset();
  void ignore_below(const fs::path& folder);
  // Counting starts now; a kill before counted call `kill_at` (0: none); a
  // full disk from counted call `full_from` on (0: none).
  void arm(std::uint64_t kill_at = 0, std::uint64_t full_from = 0);
  // Counting stops; the disk has room again.
  void disarm();
  std::uint64_t count() const;
  std::uint64_t refused() const;
  // The call a kill came at, or the first one refused for want of space.
  std::string at_call() const;

 private:
  fs::path file_;
  struct KillControl* page_ = nullptr;
};

// A command's answer: ok with its value, or refused with its error.
struct Answer {
  bool ok = false;
  boost::json::value value;  // the value, or the error (a string or a CommandError object)
  // The error's text: a string error, or a CommandError's message.
  std::string error_text() const;
};

// The program, started on a home and signed in over its WebSocket as the page
// is. Killed and reaped when dropped, if still running.
class Program {
 public:
  // `shim` loads the kill shim into the program (reset it first).
  explicit Program(const Home& home, const Shim* shim = nullptr, std::map<std::string, std::string> extra_env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Whether it started and signed in.
  bool ready() const { return ready_; }
  const Home& home() const { return home_; }
  pid_t pid() const;

  // Calls a command and waits for its answer; nullopt when the program ended first.
  std::optional<Answer> call(std::string_view command, boost::json::object args = {});
  // A streamed command (async_command.hpp): gives it a channel of its own,
  // waits for its end and answers its final value ("Success"'s value, or
  // "Failed"'s CommandError as a refusal); nullopt when the program ended first.
  std::optional<Answer> call_streamed(std::string_view command, boost::json::object args = {});
  // Waits until the log holds an entry whose message contains `text` (also one
  // written before this call); false when the program ended first.
  bool wait_for_log(std::string_view text);
  // Every log entry seen so far, as "LEVEL target: message" lines.
  std::vector<std::string> log_lines();

  // Hears the event `name` from now on, as a page that shows it does; false
  // when the program ended first.
  bool listen(std::string_view name);
  // Sends the event `name` as a page does (a Cancel).
  void emit(std::string_view name, const boost::json::value& payload);
  // `react` sees every event as it arrives while a call or a log entry is
  // waited for, and may answer it with emit() (none: no reaction).
  using EventReaction = std::function<void(std::string_view name, const boost::json::value& payload)>;
  void on_event(EventReaction react);

  // Ends it as a user does (SIGTERM) and waits: its exit code.
  int stop();
  // Waits until it ends by itself (a kill): its status as a shell shows it
  // (128 + the signal).
  int wait_for_end();

 private:
  struct Impl;
  const Home& home_;
  std::unique_ptr<Impl> impl_;
  bool ready_ = false;
};

// What the steps before an operation hand to the operation (a change set's
// version, a path).
using Prepared = boost::json::object;

// A file tree by path: a file's bytes, "<dir>", "<link>". A watched file is
// the tree {".": its bytes}.
using Tree = std::map<std::string, std::string>;

// One operation for the kill tests.
struct Operation {
  std::string name;
  // Makes the state before the operation in the home: projects, settings,
  // the served repository. May start a Program (without the shim) for set-up
  // that must go through the program. Runs once.
  std::function<void(Home&)> prepare;
  // The calls a user makes before the operation, in every run, before the
  // kill is armed (a change request, say). Optional.
  std::function<Prepared(Program&)> before;
  // The operation: the calls whose writes the kills spread over. Answers the
  // last call's answer, or nullopt when the program ended on the way.
  std::function<std::optional<Answer>(Program&, const Prepared&)> run;
  // What the user does in the started-again program: open the project (and
  // check with EXPECTs that it opens). Runs after the start-up's sweep of
  // what killed runs left. Optional.
  std::function<void(Program&)> open_next;
  // Checks of the operation's own after each point (the database lists a
  // project exactly when its folder is there, say), with EXPECTs. Optional.
  std::function<void(const Home&)> check;
  // Calls, as the shim names them ("rename <from> -> <to>"), before which the
  // kill test kills too, besides the points it spreads evenly: the few calls
  // the operation's own story turns on, which an even spread may miss.
  // Found in the run without a kill. Optional.
  std::function<bool(std::string_view call)> also_kill_before;
  // Checks of what the started-again program logged (last_run_log), once it
  // has ended after open_next, given the call the kill came before (empty
  // where no kill came), with EXPECTs. Optional.
  std::function<void(const Home&, std::string_view killed_before)> logged;
  // Folders (or files) below the home that must each hold the tree they held
  // before or the one the finished operation made, byte for byte.
  std::vector<fs::path> watched;
  // Makes a watched tree comparable where what the operation makes differs
  // from one run to the next for reasons no kill has a part in (a time in a
  // name, a random id): applied to every watched tree before it is compared.
  // Optional.
  std::function<void(Tree&)> canonical;
  // Folders below the home whose content may change with every start and is
  // no one's work: the log and the program's runtime folder are always so.
  std::vector<fs::path> ignored;
};

struct KillReport {
  std::uint64_t calls = 0;          // counted calls of the run without a kill
  std::uint64_t points = 0;         // kill (or full-disk) points tried
  std::uint64_t before_states = 0;  // points that left the state before
  std::uint64_t after_states = 0;   // points that left the finished state
  std::uint64_t finished = 0;       // points the operation outran (no kill came)
};

// Kills the program at points spread over the operation's counted calls and
// checks each outcome; every wrong outcome is a gtest failure naming the point,
// the call it came at and what differs. Prints a summary line.
KillReport run_kill_test(const Operation& operation);
// The same points, each the first call of a full disk: the operation must
// fail with "No space left on device" and keep the state before, or succeed
// whole; the program must keep running.
KillReport run_full_disk_test(const Operation& operation);

// The operation run once, cancelled by the user on the way (its `run`
// cancels, and answers the cancelled call's answer): it must answer
// "operation cancelled" and, after the next start and what the user does
// next, leave every watched tree as it was before and nothing anywhere in the
// home that the state before has not.
void run_cancel_test(const Operation& operation);

// The number of points a run tries: KILL_POINTS, or `fallback`.
std::uint64_t kill_points(std::uint64_t fallback);

Tree tree_of(const fs::path& folder);
// The lines of the log file of the program that started last in `home`
// ("<time> [ WARN] <target>: <message>"), whole once it has ended.
std::vector<std::string> last_run_log(const Home& home);
// What differs between two trees, a few paths named.
std::string tree_difference(const Tree& expected, const Tree& found);

}  // namespace quelb::kill_anywhere
