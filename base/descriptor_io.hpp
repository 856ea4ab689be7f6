#pragma once
// Whole messages through a file descriptor: a connected stream socket, a file
// or a pipe.

#include <cstddef>
#include <string_view>

namespace base {

// Sends every byte, going on after a signal. A peer that has gone is a
// failure here, never a SIGPIPE that ends the process. False when the socket
// fails before everything is sent.
bool send_all(int fd, std::string_view bytes);

// Receives exactly `size` bytes into `out`, going on after a signal. False
// when the stream ends or the socket fails first.
bool receive_all(int fd, char* out, std::size_t size);

// Writes every byte, going on after a signal and after a short write. 0 when
// all is written, else the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace base
