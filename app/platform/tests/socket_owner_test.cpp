/*
 * Checks whether the user at the other end of a loopback TCP connection is told apart from the
 * user running the program. LoopbackConnection builds a real connection, made by this process or
 * by a forked child under another user id, and the tests pass its accepted end to tcp_peer_user.
 * Descriptors that are no such connection must give Unknown.
 */
#include "app/platform/socket_owner.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"

namespace quelb::platform {
namespace {

// A listener on 127.0.0.1 and the connection it accepts from `connect_as`
// (this process, or a child that becomes another user first and keeps its
// end open until the test ends).
class LoopbackConnection {
 public:
  // A failed step returns early and leaves accepted_ unset, so tests check accepted() before using
  // it. Port 0 lets the kernel choose a free port, which getsockname writes back into address for
  // connect to use.
  explicit LoopbackConnection(std::optional<uid_t> connect_as) {
    listener_ = base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.get(), 4) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    if (!connect_as) {
      // Connecting before accept4 works within one thread because the kernel completes the
      // connection in the listen queue.
      client_ = base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (::connect(client_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) return;
    } else {
      // The child blocks reading this pipe, which keeps its socket open. It has to close its own
      // copy of the write end, or the read would not end when the parent closes the other.
      int hold[2];
      if (::pipe(hold) != 0) return;
      child_ = ::fork();
      if (child_ == 0) {
        ::close(hold[1]);
        // The group changes first: after setuid the child no longer has the right to change it.
        if (::setgid(*connect_as) != 0 || ::setuid(*connect_as) != 0) ::_exit(1);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) ::_exit(1);
        char byte;
        (void)!::read(hold[0], &byte, 1);  // until the test closes its end
        ::_exit(0);
      }
      ::close(hold[0]);
      hold_ = base::UniqueFd(hold[1]);
    }
    accepted_ = base::UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  ~LoopbackConnection() {
    // Closing the write end comes before waitpid. It ends the child's read and so the child; in
    // the other order both would wait for each other.
    hold_.reset();
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }

  int accepted() const { return accepted_.get(); }

 private:
  base::UniqueFd listener_, client_, accepted_, hold_;
  // Stays -1 when no child was forked, and the destructor then has nothing to wait for.
  pid_t child_ = -1;
};

TEST(SocketOwnerTest, NamesWhetherTheUserOfThisProgramOpenedTheConnection) {
  if (!names_peer_users()) GTEST_SKIP() << "this system does not name sockets' owners";
  LoopbackConnection own(std::nullopt);
  ASSERT_GE(own.accepted(), 0);
  EXPECT_EQ(tcp_peer_user(own.accepted()), PeerUser::Same);

  // The check for the same user has already run here, so it also counts without root.
  if (::getuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  LoopbackConnection nobody(65534);
  ASSERT_GE(nobody.accepted(), 0);
  EXPECT_EQ(tcp_peer_user(nobody.accepted()), PeerUser::Other);
}

TEST(SocketOwnerTest, AnswersUnknownForWhatIsNotALoopbackTcpConnection) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  base::UniqueFd a(pair[0]), b(pair[1]);
  EXPECT_EQ(tcp_peer_user(a.get()), PeerUser::Unknown);
  EXPECT_EQ(tcp_peer_user(-1), PeerUser::Unknown);
  // A TCP socket that was never connected has no peer to look up.
  base::UniqueFd unconnected(::socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(tcp_peer_user(unconnected.get()), PeerUser::Unknown);
}

}  // namespace
}  // namespace quelb::platform
