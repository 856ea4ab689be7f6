/*
 * Checks the send, receive and write helpers over real socket pairs and pipes, where short
 * transfers, early ends and closed peers come from the kernel itself. Where a message exceeds what
 * the kernel buffers, one side runs on a second thread, since a single thread would block with
 * nobody reading.
 */
#include "base/descriptor_io.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

TEST(DescriptorIo, AMessageLargerThanTheSocketBufferArrivesWhole) {
  SocketPair pair;
  int small = 4096;
  ::setsockopt(pair.a.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string message(1 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide 4096: losing a block of that size
  // shifts the rest by 80 places and shows in the comparison.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 31 % 251);
  std::thread sender([&] { EXPECT_TRUE(send_all(pair.a.get(), message)); });
  std::string received(message.size(), '\0');
  EXPECT_TRUE(receive_all(pair.b.get(), received.data(), received.size()));
  sender.join();
  EXPECT_EQ(received, message);
}

TEST(DescriptorIo, AStreamThatEndsEarlyIsAFailure) {
  struct Row {
    std::string_view what;
    std::string_view sent;
    std::size_t wanted;
    bool whole;
  };
  const Row rows[] = {
      {"exactly what was sent", "abcdef", 6, true}, {"less than was sent", "abcdef", 4, true},
      {"more than was sent", "abc", 4, false},      {"nothing from nothing", "", 0, true},
      {"something from nothing", "", 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SocketPair pair;
    ASSERT_TRUE(send_all(pair.a.get(), row.sent));
    // Closing the sending end lets the receiver reach the end of the stream instead of waiting:
    // with "abc" sent and 4 wanted, it gets three bytes and then the end.
    pair.a.reset();
    std::string received(row.wanted, '\0');
    EXPECT_EQ(receive_all(pair.b.get(), received.data(), received.size()), row.whole);
    if (row.whole) {
      EXPECT_EQ(received, row.sent.substr(0, row.wanted));
    }
  }
}

// The process must live on: a SIGPIPE would end the whole test program here.
TEST(DescriptorIo, SendingToAClosedPeerFailsWithoutASignal) {
  SocketPair pair;
  pair.b.reset();
  EXPECT_FALSE(send_all(pair.a.get(), "after the peer has gone"));
}

// A pipe holds far less than this: the writer must go on after every short write.
TEST(DescriptorIo, AWriteLargerThanAPipeHoldsArrivesWhole) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  std::string message(1 << 20, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7 % 253);
  std::thread writing([&] {
    EXPECT_EQ(write_all(writer.get(), message), 0);
    // The read loop below ends only when the last writing end is closed, so the writer must be
    // dropped here, before the join.
    writer.reset();
  });
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<std::size_t>(n));
  }
  writing.join();
  EXPECT_EQ(received, message);
}

TEST(DescriptorIo, AFailedWriteAnswersItsErrno) {
  // The descriptor is valid but not open for writing, which makes write fail with EBADF whatever
  // the device.
  UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only.valid());
  EXPECT_EQ(write_all(read_only.get(), "refused"), EBADF);
  // An empty message is a success even on a descriptor that refuses writes.
  EXPECT_EQ(write_all(read_only.get(), ""), 0);
}

}  // namespace
}  // namespace base
