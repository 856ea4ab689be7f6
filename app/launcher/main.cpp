// `quelb`: starts the program beside it in this process, with the allocator
// settings its environment must carry from the start (see
// base/allocator_environment.hpp). It stays this small so starting through it
// costs next to nothing.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/launcher/program_names.hpp"
#include "base/allocator_environment.hpp"

int main(int, char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "QUELB: cannot find the program's folder: %s\n", error.message().c_str());
    return 127;
  }
  const std::string program = (self.parent_path() / quelb::launcher::kProgramName).string();
  base::tune_allocator_environment();
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "QUELB: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 127;
}
