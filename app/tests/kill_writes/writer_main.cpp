// Writes the kill test's files in a loop until it is killed: generation after
// generation from the one given, each file through the program's own save.
// Says "ready" once started and "<file> <generation>" after each write, on
// standard output, unbuffered so nothing said is lost to the kill.
//
//   kill_writes_writer <data folder> <project folder> <first generation>
#include <cstdio>
#include <string>

#include <unistd.h>

#include <fmt/format.h>

#include "app/tests/kill_writes/generations.hpp"

namespace {

void say(const std::string& line) {
  std::string text = line + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(1, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quelb::kill_writes;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <data folder> <project folder> <first generation>\n", argv[0]);
    return 2;
  }
  const Folders folders{argv[1], argv[2]};
  std::uint64_t g = std::stoull(argv[3]);
  say("ready");
  for (;; ++g) {
    if (auto written = write_settings(folders, g); !written) {
      say("error settings " + written.error().describe());
      return 1;
    }
    say(fmt::format("settings {}", g));
    if (auto written = write_manifest(folders, g); !written) {
      say("error manifest " + written.error().describe());
      return 1;
    }
    say(fmt::format("manifest {}", g));
    if (auto written = write_database(folders, g); !written) {
      say("error database " + written.error().describe());
      return 1;
    }
    say(fmt::format("database {}", g));
  }
}
