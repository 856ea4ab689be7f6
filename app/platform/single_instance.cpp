/*
 * Makes one process per data folder the primary and lets later ones pass it their working
 * directory and arguments. A file lock decides: the winner binds a socket and gets a guard, while
 * a loser connects, sends one frame and waits for a one-byte acknowledgement. Connections queue on
 * the socket until listen starts the thread that serves them one at a time and gives each decoded
 * hand-over to the callback. The guard holds the lock as long as it lives, and the socket path is
 * created and removed only under that lock.
 */
#include "app/platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/descriptor_io.hpp"
#include "base/hash.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/runtime_folder.hpp"
#include "core/url/url.hpp"

namespace quelb::platform {

namespace fs = std::filesystem;
using base::IoError;
using base::IoErrorKind;

namespace {

constexpr std::string_view kTarget = "QUELB::platform::single_instance";
constexpr char kAck = 'A';

// Closes its descriptor on scope exit, which covers the early returns below. After release it
// holds -1 and closes nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// lstat does not follow a symbolic link, so a link in the folder's place fails the directory test.
// Mode 0700 passes; 0750 is refused because 0750 & 077 leaves 050.
base::IoResult<void> check_private_folder(const fs::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) {
    return std::unexpected(IoError::last_os_error(fmt::format("inspect {}", folder.string())));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return base::io_error(IoErrorKind::Other,
                          fmt::format("{} is not a private folder of this user; refusing to use it", folder.string()));
  }
  return {};
}

base::IoResult<void> make_private_folder(const fs::path& folder) {
  // A folder that already exists is accepted here, but mkdir leaves its owner and mode as they
  // were, so the check below must still run.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(IoError::last_os_error(fmt::format("create {}", folder.string())));
  }
  return check_private_folder(folder);
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  struct timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs. Zero in both fields would mean no limit at all.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The user id comes from the kernel, not from anything the peer sends. A failed lookup counts as
// another user.
bool peer_is_same_user(int fd) {
  struct ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == ::getuid();
}

base::IoResult<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Equal size is refused too, because the terminating NUL needs a byte: with the 108 bytes of
  // sun_path on Linux, 107 characters is the longest path.
  if (text.size() >= sizeof address.sun_path) {
    return base::io_error(IoErrorKind::InvalidInput, fmt::format("socket path too long: {}", text));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Hands the frame over on a connected socket; true once it was acknowledged.
bool exchange(int fd, const HandOver& ours, std::chrono::milliseconds timeout, std::string& detail) {
  set_timeouts(fd, timeout);
  if (!peer_is_same_user(fd)) {
    detail = "the running instance belongs to another user";
    return false;
  }
  std::string payload = encode_hand_over(ours);
  if (payload.size() > kMaxHandOverPayload) {
    detail = "the command line is too long to hand over";
    return false;
  }
  std::string frame(kHandOverMagic);
  auto size = static_cast<std::uint32_t>(payload.size());
  // Least significant byte first, the order in which serve puts it together again: a size of 300
  // (0x12C) is sent as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  frame += payload;
  char ack = 0;
  if (!base::send_all(fd, frame) || !base::receive_all(fd, &ack, 1) || ack != kAck) {
    detail = "the running instance did not acknowledge the hand-over";
    return false;
  }
  return true;
}

}  // namespace

// Each item is ended by a NUL, which can occur in neither a path nor a program argument, so empty
// arguments survive the trip. Folder "/home/u" with "quelb" and "a.txt" gives
// "/home/u\0quelb\0a.txt\0".
std::string encode_hand_over(const HandOver& hand_over) {
  std::string out = hand_over.working_directory;
  out.push_back('\0');
  for (const auto& argument : hand_over.arguments) {
    out += argument;
    out.push_back('\0');
  }
  return out;
}

std::optional<HandOver> decode_hand_over(std::string_view payload) {
  // The final NUL guarantees that each find in the loop succeeds; without it npos + 1 would be 0
  // and the payload would stop shrinking.
  if (payload.empty() || payload.back() != '\0') return std::nullopt;
  HandOver out;
  bool first = true;
  while (!payload.empty()) {
    auto end = payload.find('\0');
    std::string item(payload.substr(0, end));
    payload.remove_prefix(end + 1);
    if (first) {
      out.working_directory = std::move(item);
      first = false;
    } else {
      out.arguments.push_back(std::move(item));
    }
  }
  return out;
}

base::IoResult<fs::path> runtime_folder() {
  auto user_folder = base::user_runtime_folder();
  if (!user_folder) return std::unexpected(std::move(user_folder.error()));
  fs::path folder = *user_folder / "quelb";
  auto made = make_private_folder(folder);
  if (!made) return std::unexpected(std::move(made.error()));
  return folder;
}

std::vector<std::string> absolute_arguments(const std::vector<std::string>& arguments,
                                            const fs::path& working_directory) {
  std::vector<std::string> out = arguments;
  // Entry 0, the program itself, stays as it was given.
  for (std::size_t i = 1; i < out.size(); ++i) {
    const std::string& argument = out[i];
    if (argument.empty() || argument.front() == '/' || brumo_vpm::url::Url::parse(argument)) continue;
    fs::path candidate = working_directory / argument;
    std::error_code error;
    // Only a word that names something existing is rewritten, so options normally pass unchanged;
    // a dangling link counts as existing. From "/home/u", "../b.txt" becomes "/home/b.txt".
    if (fs::symlink_status(candidate, error).type() != fs::file_type::not_found && !error) {
      out[i] = candidate.lexically_normal().string();
    }
  }
  return out;
}

base::IoResult<InstanceGuard::Acquired> InstanceGuard::acquire(const fs::path& data_folder, const HandOver& ours,
                                                               std::chrono::milliseconds timeout) {
  auto folder = runtime_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto digest = base::Sha256::of(data_folder.native());
  // Sixteen digest bytes give 32 hex digits, so the name's length does not grow with the data
  // folder's path. The digest covers the path's text, so each start must spell the folder the same
  // way.
  std::string name = "instance-" + base::to_hex(std::span<const std::uint8_t>(digest.data(), 16));
  fs::path lock_path = *folder / (name + ".lock");
  fs::path socket_path = *folder / (name + ".sock");
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(std::move(address.error()));

  // Close-on-exec matters for the lock: a started program that inherited this descriptor would
  // keep it held after this process ended.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(IoError::last_os_error(fmt::format("open {}", lock_path.string())));

  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    // The socket of a process that ended without cleaning up is stale: this
    // process holds the lock, so nobody listens on it.
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return std::unexpected(IoError::last_os_error("create socket"));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
      return std::unexpected(IoError::last_os_error(fmt::format("bind {}", socket_path.string())));
    }
    ::chmod(socket_path.c_str(), 0600);
    if (::listen(listener.get(), 16) != 0) return std::unexpected(IoError::last_os_error("listen"));
    // From here the guard owns both descriptors. Later starts can already connect, but get no
    // acknowledgement until listen is called.
    std::unique_ptr<InstanceGuard> guard(
        new InstanceGuard(lock.release(), listener.release(), std::move(socket_path), timeout));
    return Acquired{Outcome::Primary, std::move(guard), {}};
  }
  // Only EWOULDBLOCK means that another process holds the lock; other errors are reported to the
  // caller.
  if (errno != EWOULDBLOCK) return std::unexpected(IoError::last_os_error(fmt::format("lock {}", lock_path.string())));

  // Another process holds the lock; it may still be setting up its socket.
  std::string detail = "the running instance does not listen";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tries at least once, even with a timeout of zero, and takes a new socket for each attempt.
  do {
    Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return std::unexpected(IoError::last_os_error("create socket"));
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      if (exchange(connection.get(), ours, timeout, detail)) return Acquired{Outcome::HandedOver, nullptr, {}};
      // Once connected there is no second try: a refused or unacknowledged exchange ends as Alone,
      // with the reason in detail.
      return Acquired{Outcome::Alone, nullptr, detail};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  } while (std::chrono::steady_clock::now() < deadline);
  return Acquired{Outcome::Alone, nullptr, detail};
}

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, fs::path socket_path, std::chrono::milliseconds timeout)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), timeout_(timeout) {
  if (::pipe2(wake_fd_, O_CLOEXEC) != 0) wake_fd_[0] = wake_fd_[1] = -1;
}

// Call it at most once per guard, as assigning over a running std::thread terminates the program.
void InstanceGuard::listen(Callback callback) {
  thread_ = std::thread([this, callback = std::move(callback)] { serve(callback); });
}

InstanceGuard::~InstanceGuard() {
  if (wake_fd_[1] >= 0) {
    char wake = 0;
    (void)!::write(wake_fd_[1], &wake, 1);
  }
  // The thread must end before the descriptors it polls are closed. The socket path is removed
  // while the lock is still held; later, a new primary could have bound its own socket there.
  if (thread_.joinable()) thread_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  for (int fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(lock_fd_);
}

void InstanceGuard::serve(Callback callback) {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    if (::poll(fds, wake_fd_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so shutting down wins over a waiting connection.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    Fd connection(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) continue;
    // Connections are served one after another, so a silent peer would otherwise hold up the rest.
    set_timeouts(connection.get(), timeout_);
    if (!peer_is_same_user(connection.get())) {
      base::log_warn(kTarget, "refused a hand-over from another user");
      continue;
    }
    char header[12];
    if (!base::receive_all(connection.get(), header, sizeof header) ||
        std::string_view(header, kHandOverMagic.size()) != kHandOverMagic) {
      continue;
    }
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
      size |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[8 + i])) << (8 * i);
    // Checked before the buffer is allocated, since the four size bytes could ask for almost 4
    // GiB.
    if (size > kMaxHandOverPayload) continue;
    std::string payload(size, '\0');
    if (!base::receive_all(connection.get(), payload.data(), payload.size())) continue;
    auto hand_over = decode_hand_over(payload);
    if (!hand_over) continue;
    // Acknowledged before the callback runs, so the sender does not wait for its work. If the send
    // fails the hand-over is dropped, because the sender then carries on as Alone.
    if (!base::send_all(connection.get(), std::string_view(&kAck, 1))) continue;
    ::close(connection.release());
    // Runs on this thread and delays the next hand-over until it returns. It must not destroy the
    // guard, whose destructor joins this very thread.
    callback(std::move(*hand_over));
  }
}

}  // namespace quelb::platform
