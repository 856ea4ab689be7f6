// A second start in miniature for the single-instance tests: acquires the
// guard for the data folder in argv[1] with the rest of the command line and
// prints the outcome. As primary it prints every hand-over it receives until
// standard input closes.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/platform/single_instance.hpp"

int main(int argc, char** argv) {
  using quelb::platform::InstanceGuard;
  if (argc < 2) return 2;
  quelb::platform::HandOver ours;
  for (int i = 2; i < argc; ++i) ours.arguments.emplace_back(argv[i]);
  ours.working_directory = std::filesystem::current_path().string();
  auto acquired = InstanceGuard::acquire(argv[1], ours);
  if (!acquired) {
    std::printf("error %s\n", acquired.error().message().c_str());
    return 1;
  }
  switch (acquired->outcome) {
    case InstanceGuard::Outcome::HandedOver: std::printf("handed over\n"); return 0;
    case InstanceGuard::Outcome::Alone: std::printf("alone %s\n", acquired->detail.c_str()); return 3;
    case InstanceGuard::Outcome::Primary: break;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  acquired->guard->listen([](quelb::platform::HandOver hand_over) {
    std::printf("received %s", hand_over.working_directory.c_str());
    for (const auto& a : hand_over.arguments) std::printf(" %s", a.c_str());
    std::printf("\n");
    std::fflush(stdout);
  });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
