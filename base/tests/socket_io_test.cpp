#include "base/socket_io.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"

namespace base {
namespace {

struct SocketPair {
  SocketPair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair failed");
    a = UniqueFd(ends[0]);
    b = UniqueFd(ends[1]);
  }
  UniqueFd a;
  UniqueFd b;
};

TEST(SocketIo, AMessageLargerThanTheSocketBufferArrivesWhole) {
  SocketPair pair;
  int small = 4096;
  ::setsockopt(pair.a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string message(1 << 20, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 31 % 251);
  std::thread sender([&] { EXPECT_TRUE(send_all(pair.a.get(), message)); });
  std::string received(message.size(), '\0');
  EXPECT_TRUE(receive_all(pair.b.get(), received.data(), received.size()));
  sender.join();
  EXPECT_EQ(received, message);
}

TEST(SocketIo, AStreamThatEndsEarlyIsAFailure) {
  struct Row {
    std::string_view what;
    std::string_view sent;
    std::size_t wanted;
    bool whole;
  };
  const Row rows[] = {
      {"exactly what was sent", "abcdef", 6, true},
      {"less than was sent", "abcdef", 4, true},
      {"more than was sent", "abc", 4, false},
      {"nothing from nothing", "", 0, true},
      {"something from nothing", "", 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SocketPair pair;
    ASSERT_TRUE(send_all(pair.a.get(), row.sent));
    pair.a.reset();
    std::string received(row.wanted, '\0');
    EXPECT_EQ(receive_all(pair.b.get(), received.data(), received.size()), row.whole);
    if (row.whole) {
      EXPECT_EQ(received, row.sent.substr(0, row.wanted));
    }
  }
}

// The process must live on: a SIGPIPE would end the whole test program here.
TEST(SocketIo, SendingToAClosedPeerFailsWithoutASignal) {
  SocketPair pair;
  pair.b.reset();
  EXPECT_FALSE(send_all(pair.a.get(), "after the peer has gone"));
}

}  // namespace
}  // namespace base
