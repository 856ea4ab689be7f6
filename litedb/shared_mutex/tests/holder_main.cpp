// Holds a shared mutex for another test process: prints "locked" once it holds
// it and lets it go when standard input reaches its end.
#include <cstdio>
#include <unistd.h>

#include "litedb/shared_mutex/shared_mutex.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto mutex = litedb::SharedMutex::create(argv[1]);
  if (!mutex) {
    std::printf("error %s\n", mutex.error().message().c_str());
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
