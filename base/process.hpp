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

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/io_error.hpp"

namespace base::process {

struct RunOptions {
  // How long the child may run; after that it is killed and run() fails.
  std::chrono::milliseconds timeout{30'000};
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
// file), or with kind Other when it ran longer than options.timeout.
IoResult<RunResult> run(const std::filesystem::path& program, std::span<const std::string> args,
                        const RunOptions& options = {});

}  // namespace base::process
