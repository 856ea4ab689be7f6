#include <cstdio>

#include "app/named_mutex.hpp"

// The window, the loopback server and the commands arrive with the application
// shell; until then the program only says so, so that `make run` is honest.
int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  quelb::install_named_mutex_provider();
  std::puts("QUELB 0.1.0");
  std::puts("The main window is not built yet: this build holds the package-manager core and the "
            "LiteDB libraries only. Run `make test` to exercise them.");
  return 0;
}
