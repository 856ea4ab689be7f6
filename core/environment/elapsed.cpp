/*
 * Formats a duration with integer arithmetic alone, so no digit is lost to rounding.
 */
#include "core/environment/elapsed.hpp"

#include <fmt/format.h>

namespace brumo_vpm::environment {

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
  struct Unit {
    std::uint64_t size;
    const char* suffix;
    int digits;
  };
  // Largest first, because the loop takes the first unit that fits.
  static constexpr Unit kUnits[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "µs", 3}};
  for (const auto& unit : kUnits) {
    if (ns < unit.size) continue;
    std::string text = fmt::format("{}", ns / unit.size);
    if (auto fraction = ns % unit.size; fraction != 0) {
      // Padding keeps the leading zeros: 1'050'000 ns leaves 50'000, padded to "050000" and
      // trimmed to "05", hence "1.05ms".
      std::string digits = fmt::format("{:0{}}", fraction, unit.digits);
      while (digits.ends_with('0')) digits.pop_back();
      text += '.';
      text += digits;
    }
    return text + unit.suffix;
  }
  return fmt::format("{}ns", ns);
}

}  // namespace brumo_vpm::environment
