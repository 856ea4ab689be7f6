/*
 * One environment variable, read once, decides for the whole process between a real run and a
 * smoke run, and the flags, data folder and goal status below all follow that one answer.
 * run_benchmarks fixes the order: command line first, then the benchmarks, then the library's
 * shutdown, and last whether the caller goes on to its summary.
 */
#include "bench/common/smoke.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

namespace {

// The smoke run's data folders, removed at exit (std::exit too).
class TemporaryFolders {
 public:
  ~TemporaryFolders() {
    for (const auto& folder : folders_) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }
  fs::path make() {
    std::string pattern = (fs::temp_directory_path() / "quelb-bench-smoke-XXXXXX").string();
    // mkdtemp replaces the six X in place as it creates the folder, so pattern holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    std::lock_guard lock(mutex_);
    // Returned by value: a reference into the vector would dangle once a later call makes it grow.
    return folders_.emplace_back(pattern);
  }

 private:
  std::mutex mutex_;
  std::vector<fs::path> folders_;
};

}  // namespace

bool smoke() {
  static const bool value = [] {
    const char* text = std::getenv(kSmokeVariable);
    return text != nullptr && std::string_view(text) == "1";
  }();
  return value;
}

void initialize(int* argc, char** argv) {
  if (!smoke()) {
    benchmark::Initialize(argc, argv);
    return;
  }
  // Before the caller's own flags, so that one given on the command line wins.
  static char min_time[] = "--benchmark_min_time=0.005";
  static std::vector<char*> arguments;
  arguments.assign(argv, argv + *argc);
  arguments.insert(arguments.begin() + 1, min_time);
  arguments.push_back(nullptr);
  int count = *argc + 1;
  benchmark::Initialize(&count, arguments.data());
  // What Initialize left, as it would have left it in the caller's own.
  std::copy_n(arguments.begin(), count, argv);
  // Initialize takes out the flags it knows, the added one among them, so the result fits the
  // caller's array: an argc of 2 becomes 3 with the flag and 2 again here.
  argv[count] = nullptr;
  *argc = count;
}

fs::path data_folder(const char* override_variable, const fs::path& fallback) {
  if (smoke()) {
    static TemporaryFolders folders;
    return folders.make();
  }
  const char* chosen = std::getenv(override_variable);
  return chosen != nullptr ? fs::path(chosen) : fallback;
}

int goal_status(bool met) { return met || smoke() ? 0 : 1; }

bool summary() { return std::getenv("QUELB_BENCH_NO_SUMMARY") == nullptr; }

bool run_benchmarks(int* argc, char** argv, benchmark::BenchmarkReporter* reporter) {
  initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  return summary();
}

}  // namespace bench
