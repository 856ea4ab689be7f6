#pragma once
// Whole messages over a connected stream socket.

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

}  // namespace base
