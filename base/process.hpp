#pragma once
// Running a child program and collecting what it prints. The program is started
// directly with an argument vector (posix_spawn, never a shell), so no argument
// is ever interpreted. Its standard input is /dev/null; standard output and
// standard error are captured up to a limit each; a time-out kills it. The child
// is always reaped before run() returns, whatever the outcome.
//
// The child leads a process group of its own, and the time-out kills the whole
// group: programs such as Unity Hub start helpers of their own, which would
// otherwise keep the pipes open and outlive the call.
//
// Every child, of run() and spawn() alike, gets its three standard streams and
// no other descriptor of this process, whether or not it was opened
// close-on-exec.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include <functional>

#include <sys/types.h>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"

namespace base::process {

struct RunOptions {
  // How long the child may run; after that it is killed and run() fails.
  std::chrono::milliseconds timeout{30'000};
  // Once stopped, the child is killed and run() fails with Interrupted.
  std::stop_token stop = {};
  // Bytes kept of each of standard output and standard error; the rest is read
  // and dropped, so a chatty child never blocks on a full pipe.
  std::size_t output_limit = 4u << 20;
};

struct CapturedOutput {
  std::string bytes;
  bool truncated = false;  // the child printed more than output_limit
};

struct RunResult {
  // Set when the child exited; `signal` when a signal ended it instead.
  std::optional<int> exit_code;
  std::optional<int> signal;
  CapturedOutput out;
  CapturedOutput err;

  bool success() const { return exit_code == 0; }
};

// Starts `program` (a path; no search of PATH) with argv[0] = program and then
// `args`, waits for it and answers what it printed and how it ended. Fails
// when the program cannot be started (the OS error, NotFound for a missing
// file), with kind Other when it ran longer than options.timeout, or with
// Interrupted when options.stop was stopped.
IoResult<RunResult> run(const std::filesystem::path& program, std::span<const std::string> args,
                        const RunOptions& options = {});

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> exit_code;
  std::optional<int> signal;
  bool success() const { return exit_code == 0; }
};

// "exit code: 1", or "signal 9" for a child a signal ended.
std::string describe(const ExitStatus& status);

// A child started by spawn(). Its standard input is /dev/null; `out` and `err`
// are the read ends of its standard output and error when they were asked for
// as pipes (blocking), else invalid and the child writes to ours. Dropping a
// Child without waiting leaves a zombie: call wait() or reap_in_background().
struct Child {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
};

enum class ChildOutput { Inherit, Pipe };

// Starts `program` (a path; no search of PATH; never a shell) with argv[0] =
// program and then `args`, in a session of its own so that it outlives this
// program's terminal and process group. The OS error (NotFound for a missing
// file) when it cannot be started.
IoResult<Child> spawn(const std::filesystem::path& program, std::span<const std::string> args,
                      ChildOutput output = ChildOutput::Inherit);

// Waits for the child to end, however long that takes.
IoResult<ExitStatus> wait(pid_t pid);

// How the child ended, or nullopt while it still runs; never waits.
IoResult<std::optional<ExitStatus>> try_wait(pid_t pid);

// Lets the child run on: a detached thread waits for it and then hands how it
// ended to `on_exit` (when given), on that thread.
void reap_in_background(pid_t pid, std::function<void(IoResult<ExitStatus>)> on_exit = {});

// The program that a shell would run for `name`: a name with a "/" is taken
// as it is, any other is looked for in the folders of PATH (the system's
// default path when PATH is not set), the first executable file found. NotFound
// when there is none.
IoResult<std::filesystem::path> find_program(std::string_view name);

// The path of the running program's own file.
IoResult<std::filesystem::path> own_executable();

}  // namespace base::process
