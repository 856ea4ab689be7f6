#pragma once
// The page that a kill test and the kill shim (kill_shim.cpp) share: a small
// file the test makes and both map, so that the test can arm the shim inside
// the running program and read how far the program got, without any message
// between them that could itself change the program's writes.
//
// The shim counts, while armed, every call of the program that changes a file
// (an open for writing, a write, a rename, a removal, a folder made, a sync, a
// close of a file opened for writing, ...; kill_shim.cpp lists them) and
//   - raises SIGKILL on the program just before the counted call `kill_at`
//     (1 is the first call counted after arming; 0 kills never);
//   - from the counted call `full_from` on (0 never), fails every call that
//     would take space on the disk (writes, new files, new folders, copies,
//     links) with ENOSPC, as a full disk does; removals and renames still work.
// Calls on paths below `ignored_prefix` (the program's own log, whose lines
// would only dilute the points) are neither counted nor refused.

#include <atomic>
#include <cstdint>

namespace quelb::kill_anywhere {

// The environment variable that names the page's file for the shim.
inline constexpr const char* kControlVariable = "QUELB_KILL_CONTROL";

struct KillControl {
  static constexpr std::uint64_t kMagic = 0x6b696c6c2d706731;  // "kill-pg1"
  std::uint64_t magic;
  // The process whose calls count: 0 lets the first process that loads the
  // shim take it; programs it starts never count.
  std::atomic<std::int32_t> pid;
  std::atomic<std::uint32_t> armed;
  std::atomic<std::uint64_t> count;
  std::atomic<std::uint64_t> kill_at;
  std::atomic<std::uint64_t> full_from;
  // Calls refused for want of space so far.
  std::atomic<std::uint64_t> refused;
  // What the call `kill_at` was, or the first refused call: "rename a -> b".
  char at_call[512];
  char ignored_prefix[512];
};

}  // namespace quelb::kill_anywhere
