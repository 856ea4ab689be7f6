#pragma once
// The floor under a round trip: the same hand-offs between threads that one
// call of a pool command makes, with nothing else around them. A call goes
// client -> (TCP) -> server's thread -> (futex) -> worker -> (futex) ->
// server's thread -> (TCP) -> client; on an idle machine each hand-off to a
// sleeping thread is a wake-up, and on a virtual machine whose idle processors
// halt, a wake-up of a halted processor goes through the hypervisor. What these
// shapes cost is what no change to the server can take away while its threads
// sleep between calls.

#include <cstddef>
#include <string_view>
#include <vector>

namespace bench::transport_floor {

enum class Shape {
  Tcp,              // two threads, ping-pong over a TCP connection on 127.0.0.1, both block in recv
  Futex,            // two threads, ping-pong through one futex word, both sleep on it
  CallAsleep,       // three threads in a call's shape, all of them asleep between their turns
  CallServerAwake,  // the same, but the server's thread and the worker spin instead of sleeping
};

std::string_view name(Shape shape);

// The round-trip times of `count` round trips, in microseconds.
std::vector<double> round_trips(Shape shape, std::size_t count);

}  // namespace bench::transport_floor
