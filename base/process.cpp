#include "base/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text_escape.hpp"

extern char** environ;

namespace base::process {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read;
  Fd write;
};

IoResult<void> open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(IoError::last_os_error("creating a pipe"));
  pipe.read.fd = ends[0];
  pipe.write.fd = ends[1];
  return {};
}

// One captured stream of the child.
struct Stream {
  Fd fd;
  CapturedOutput* out;
  std::size_t limit;

  bool open() const { return fd.fd >= 0; }

  // Reads what is there without waiting, at most `max_reads` times; closes the
  // stream at its end.
  void drain(int max_reads = -1) {
    std::array<char, 65536> buffer;
    for (int reads = 0; open() && reads != max_reads; ++reads) {
      ssize_t n = ::read(fd.fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        fd.reset();
        return;
      }
      std::size_t room = limit - std::min(limit, out->bytes.size());
      std::size_t kept = std::min(room, static_cast<std::size_t>(n));
      out->bytes.append(buffer.data(), kept);
      if (kept < static_cast<std::size_t>(n)) out->truncated = true;
    }
  }
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Kills the child's group (and the child, should it have left the group) and
// reaps the child.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class SpawnSettings {
 public:
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Default handling of the signals this process may have changed for itself
  // and none blocked, whatever it set up; `grouping` (a group or a session of
  // its own) besides.
  void reset_signals(short grouping) {
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&default_signals, signal);
    ::posix_spawnattr_setsigmask(&attributes_, &no_signals);
    ::posix_spawnattr_setsigdefault(&attributes_, &default_signals);
    ::posix_spawnattr_setflags(&attributes_,
                               static_cast<short>(grouping | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }

  // Last of the file actions: the child keeps its three standard streams and
  // nothing else this process has open. Not every descriptor here is
  // close-on-exec (Asio's sockets are not), and a child such as Unity or a
  // file manager would otherwise hold the loopback server's listening socket
  // and the signed-in page's connection: it could take requests meant for the
  // server, the session's token with them, and talk as the page; and after
  // the program ends, the port would still take connections nobody answers.
  void keep_only_standard_streams() { ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The argument vector of a child: `program`, copies of `args`, a null.
class ArgumentVector {
 public:
  ArgumentVector(std::string& program, std::span<const std::string> args) : copies_(args.begin(), args.end()) {
    pointers_.reserve(copies_.size() + 2);
    pointers_.push_back(program.data());
    for (auto& arg : copies_) pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> copies_;
  std::vector<char*> pointers_;
};

}  // namespace

IoResult<RunResult> run(const std::filesystem::path& program, std::span<const std::string> args,
                        const RunOptions& options) {
  Pipe out_pipe;
  Pipe err_pipe;
  if (auto made = open_pipe(out_pipe); !made) return std::unexpected(made.error());
  if (auto made = open_pipe(err_pipe); !made) return std::unexpected(made.error());

  SpawnSettings spawn;
  // The write ends are close-on-exec; dup2 gives the child copies without it.
  ::posix_spawn_file_actions_addopen(&spawn.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&spawn.actions_, out_pipe.write.fd, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&spawn.actions_, err_pipe.write.fd, STDERR_FILENO);
  spawn.keep_only_standard_streams();
  // A group of its own, so that a kill reaches what the child starts.
  ::posix_spawnattr_setpgroup(&spawn.attributes_, 0);
  spawn.reset_signals(POSIX_SPAWN_SETPGROUP);

  std::string program_text = program.string();
  // For messages: the path is outside text.
  const std::string program_name = escape_control(program_text);
  ArgumentVector argv(program_text, args);

  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, program_text.c_str(), &spawn.actions_, &spawn.attributes_, argv.get(), environ);
  if (spawned != 0) return std::unexpected(IoError::from_errno(spawned, "starting " + program_name));
  out_pipe.write.reset();
  err_pipe.write.reset();

  RunResult result;
  std::array<Stream, 2> streams{Stream{std::move(out_pipe.read), &result.out, options.output_limit},
                                Stream{std::move(err_pipe.read), &result.err, options.output_limit}};
  for (auto& stream : streams) ::fcntl(stream.fd.fd, F_SETFL, ::fcntl(stream.fd.fd, F_GETFL) | O_NONBLOCK);
  Fd pidfd(open_pidfd(pid));
  // A stop wakes the wait below through this.
  Fd stopped(options.stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
  std::stop_callback on_stop(options.stop, [&stopped] {
    const std::uint64_t one = 1;
    if (stopped.fd >= 0) (void)!::write(stopped.fd, &one, sizeof one);
  });

  const auto deadline = Clock::now() + options.timeout;
  int status = 0;
  bool exited = false;
  while (!exited) {
    if (options.stop.stop_requested()) {
      kill_and_reap(pid);
      return std::unexpected(IoError(IoErrorKind::Interrupted, program_name + " was stopped"));
    }
    auto now = Clock::now();
    if (now >= deadline) {
      kill_and_reap(pid);
      return std::unexpected(IoError(IoErrorKind::Other, fmt::format("{} did not finish within {} ms and was stopped",
                                                                     program_name, options.timeout.count())));
    }
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // Without a pidfd the child's end is only seen by asking now and then.
    int wait_ms = static_cast<int>(std::min<long long>(remaining, pidfd.fd >= 0 ? 60'000 : 10));

    std::array<pollfd, 4> polled{};
    std::size_t count = 0;
    for (auto& stream : streams) {
      if (stream.open()) polled[count++] = pollfd{stream.fd.fd, POLLIN, 0};
    }
    if (pidfd.fd >= 0) polled[count++] = pollfd{pidfd.fd, POLLIN, 0};
    if (stopped.fd >= 0) polled[count++] = pollfd{stopped.fd, POLLIN, 0};
    int ready = ::poll(polled.data(), count, wait_ms);
    if (ready < 0 && errno != EINTR) {
      IoError error = IoError::last_os_error("waiting for " + program_name);
      kill_and_reap(pid);
      return std::unexpected(std::move(error));
    }
    for (auto& stream : streams) stream.drain(16);

    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) exited = true;
    if (reaped < 0 && errno != EINTR) {
      IoError error = IoError::last_os_error("waiting for " + program_name);
      kill_and_reap(pid);
      return std::unexpected(std::move(error));
    }
  }
  // What the child wrote before it ended is in the pipes; a helper it left
  // behind may go on writing, so this takes what is there and no more.
  for (auto& stream : streams) stream.drain(16);

  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string describe(const ExitStatus& status) {
  if (status.signal) return fmt::format("signal {}", *status.signal);
  return fmt::format("exit code: {}", status.exit_code.value_or(-1));
}

IoResult<Child> spawn(const std::filesystem::path& program, std::span<const std::string> args, ChildOutput output) {
  Pipe out_pipe;
  Pipe err_pipe;
  SpawnSettings spawn;
  ::posix_spawn_file_actions_addopen(&spawn.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output == ChildOutput::Pipe) {
    if (auto made = open_pipe(out_pipe); !made) return std::unexpected(made.error());
    if (auto made = open_pipe(err_pipe); !made) return std::unexpected(made.error());
    ::posix_spawn_file_actions_adddup2(&spawn.actions_, out_pipe.write.fd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&spawn.actions_, err_pipe.write.fd, STDERR_FILENO);
  }
  spawn.keep_only_standard_streams();
  spawn.reset_signals(POSIX_SPAWN_SETSID);

  std::string program_text = program.string();
  ArgumentVector argv(program_text, args);

  Child child;
  int spawned =
      ::posix_spawn(&child.pid, program_text.c_str(), &spawn.actions_, &spawn.attributes_, argv.get(), environ);
  if (spawned != 0) return std::unexpected(IoError::from_errno(spawned, "starting " + escape_control(program_text)));
  if (output == ChildOutput::Pipe) {
    child.out = UniqueFd(std::exchange(out_pipe.read.fd, -1));
    child.err = UniqueFd(std::exchange(err_pipe.read.fd, -1));
  }
  return child;
}

namespace {

ExitStatus exit_status(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

IoResult<ExitStatus> wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error("waiting for a child process"));
  }
  return exit_status(status);
}

IoResult<std::optional<ExitStatus>> try_wait(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) return exit_status(status);
    if (reaped == 0) return std::nullopt;
    if (errno != EINTR) return std::unexpected(IoError::last_os_error("waiting for a child process"));
  }
}

void reap_in_background(pid_t pid, std::function<void(IoResult<ExitStatus>)> on_exit) {
  std::thread([pid, on_exit = std::move(on_exit)] {
    auto status = wait(pid);
    if (on_exit) on_exit(std::move(status));
  }).detach();
}

IoResult<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return io_error(IoErrorKind::NotFound, "no program named");
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  std::string search;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    search = path;
  } else {
    search.resize(::confstr(_CS_PATH, nullptr, 0));
    if (!search.empty()) ::confstr(_CS_PATH, search.data(), search.size());
    if (!search.empty()) search.pop_back();  // its terminating null
  }
  std::string_view folders = search;
  for (;;) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty entry is the current folder, as for a shell.
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return io_error(IoErrorKind::NotFound, "no program " + escape_control(std::string(name)) + " in PATH");
}

IoResult<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(IoError::from_errno(error.value(), "failed to find the program's path"));
  return path;
}

}  // namespace base::process
