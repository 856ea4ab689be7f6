#pragma once
// Elapsed times in log messages: a decimal value with the largest unit of ns,
// µs, ms and s that keeps it at 1 or more, trailing zeros dropped ("12.5ms",
// "850ns", "2s").

#include <chrono>
#include <cstdint>
#include <string>

namespace brumo_vpm::environment {

std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace brumo_vpm::environment
