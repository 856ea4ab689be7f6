#pragma once
// One running program per data folder. The first process holds a lock file and
// listens on a Unix socket; a later start connects, hands over its command
// line and working directory, waits for the acknowledgement and ends, and the
// running process acts on the command line as if it had been given to it.
//
// Where: the folder "quelb" (0700) in the user's private runtime folder
// (base::user_runtime_folder: $XDG_RUNTIME_DIR, else a private folder of the
// user's own under ${TMPDIR:-/tmp}); it is refused when it is a link, not a
// folder, not the user's, or open to others. The files are named from a hash
// of the data folder, so programs on other data folders (parallel tests) never
// meet.
//
// Trust: both ends check that the peer runs as the same user (SO_PEERCRED).
// A hand-over is one bounded frame: the magic "QUELBHO1", the payload length
// (32-bit little-endian, at most kMaxPayload) and the payload (the working
// directory and each argument, every one ended by a NUL byte); the answer is
// the one byte 'A'. Reads and writes on both sides time out.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/io_error.hpp"

namespace quelb::platform {

struct HandOver {
  std::vector<std::string> arguments;  // the program path first
  std::string working_directory;
  friend bool operator==(const HandOver&, const HandOver&) = default;
};

inline constexpr std::size_t kMaxHandOverPayload = 1 << 20;
inline constexpr std::string_view kHandOverMagic = "QUELBHO1";

// The frame's payload and back; nullopt for a payload that is not one (no
// working directory, a missing final NUL).
std::string encode_hand_over(const HandOver& hand_over);
std::optional<HandOver> decode_hand_over(std::string_view payload);

// The private folder for the program's sockets and lock files, created when
// missing and checked every time.
base::IoResult<std::filesystem::path> runtime_folder();

// The command-line arguments with every one that names an existing entry
// relative to `working_directory` made absolute, so the running process finds
// what the user meant; URLs and words that name nothing stay as they are.
std::vector<std::string> absolute_arguments(const std::vector<std::string>& arguments,
                                            const std::filesystem::path& working_directory);

class InstanceGuard {
 public:
  using Callback = std::function<void(HandOver)>;

  enum class Outcome {
    Primary,     // this process runs the program; listen() takes hand-overs
    HandedOver,  // a running process took the command line: end with exit code 0
    Alone,       // another process exists but could not be reached: run without a guard
  };
  struct Acquired {
    Outcome outcome;
    std::unique_ptr<InstanceGuard> guard;  // set for Primary
    std::string detail;                    // why, for Alone
  };

  // Becomes the primary for `data_folder`, or hands `ours` to the process that is.
  // Fails only when the runtime folder is unusable.
  static base::IoResult<Acquired> acquire(const std::filesystem::path& data_folder, const HandOver& ours,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Starts taking hand-overs; `callback` runs on the guard's own thread, one
  // hand-over at a time, after the sender has been acknowledged.
  void listen(Callback callback);

  // Stops listening and removes the socket; a later start becomes primary.
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path, std::chrono::milliseconds timeout);
  void serve(Callback callback);

  int lock_fd_;
  int listen_fd_;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::chrono::milliseconds timeout_;
  std::thread thread_;
};

}  // namespace quelb::platform
