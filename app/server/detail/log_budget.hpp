#pragma once
// How many lines the server writes about requests it refuses (server_impl.hpp).
//
// Anyone who can reach the port can be refused: another user's process, or a
// web page in the user's browser, which may send thousands of requests a
// second with targets of many kilobytes. A line for each would fill the disk
// with the log file, push every other entry out of the recent log the log page
// shows, and flood the page with log events. So refusals are logged from a
// budget that refills with time: a burst of them is logged as each comes, and
// after that one now and then, saying how many went unlogged in between.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace quelb::server::detail {

class LogBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // `burst` lines at once (at least one); one more for every `refill` that
  // passes.
  LogBudget(std::uint64_t burst, Clock::duration refill)
      : refill_(refill), allowance_(refill * static_cast<Clock::rep>(burst > 0 ? burst - 1 : 0)) {}

  // Whether a line may be written at `now`: if so, how many went unlogged
  // since the last line written.
  std::optional<std::uint64_t> take(Clock::time_point now) {
    // When the budget is whole again if nothing more is taken: each line
    // taken puts it `refill` further off.
    const Clock::time_point from = std::max(whole_at_, now);
    if (from - now > allowance_) {
      ++unlogged_;
      return std::nullopt;
    }
    whole_at_ = from + refill_;
    return std::exchange(unlogged_, 0);
  }

 private:
  Clock::duration refill_;
  Clock::duration allowance_;
  Clock::time_point whole_at_{};
  std::uint64_t unlogged_ = 0;
};

}  // namespace quelb::server::detail
