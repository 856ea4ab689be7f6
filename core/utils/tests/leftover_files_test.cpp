#include "core/utils/leftover_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "core/io/environment_io.hpp"

extern char** environ;

namespace brumo_vpm::utils {
namespace {

namespace fs = std::filesystem;

bool leftover_name(std::string_view name) { return name.ends_with(".part"); }

// Another process that has `file` open as its standard input and takes no
// lock, as a writer that knows nothing of ours would; killed when dropped.
class ProcessWithFileOpen {
 public:
  explicit ProcessWithFileOpen(const fs::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    // The file actions have run once the call returns: the file is open.
    if (::posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProcessWithFileOpen() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

struct Folder {
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io{dir.path()};
};

TEST(LeftoverFiles, OnlyUnheldFilesOfTheGivenNamesThatThisUserOwnsGo) {
  struct Row {
    const char* what;
    // Makes "folder/<name>" in its own way; answers what keeps it alive.
    std::function<std::shared_ptr<void>(Folder&, const std::string& name)> make;
    bool removed;
  };
  const auto plain = [](Folder& f, const std::string& name) -> std::shared_ptr<void> {
    f.dir.write("folder/" + name, "left behind");
    return nullptr;
  };
  std::vector<Row> rows = {
      {"a file its writer left", plain, true},
      {"an empty one", [](Folder& f, const std::string& name) -> std::shared_ptr<void> {
         f.dir.write("folder/" + name, "");
         return nullptr;
       },
       true},
      {"one its writer still writes",
       [](Folder& f, const std::string& name) -> std::shared_ptr<void> {
         fs::create_directories(f.dir / "folder");
         auto file = f.io.open_with_options({.read = true, .write = true, .create_new = true, .writer_lock = true},
                                            fs::path("folder") / name);
         EXPECT_TRUE(file) << file.error().message();
         return file ? std::shared_ptr<io::File>(std::move(*file)) : nullptr;
       },
       false},
      {"one another process has open without a lock",
       [](Folder& f, const std::string& name) -> std::shared_ptr<void> {
         const auto path = f.dir.write("folder/" + name, "being written");
         auto process = std::make_shared<ProcessWithFileOpen>(path);
         EXPECT_TRUE(process->started());
         return process;
       },
       false},
      {"a link to a file",
       [](Folder& f, const std::string& name) -> std::shared_ptr<void> {
         f.dir.write("target.part", "elsewhere");
         fs::create_directories(f.dir / "folder");
         fs::create_symlink(f.dir / "target.part", f.dir / "folder" / name);
         return nullptr;
       },
       false},
      {"a folder", [](Folder& f, const std::string& name) -> std::shared_ptr<void> {
         fs::create_directories(f.dir / "folder" / name);
         return nullptr;
       },
       false},
  };
  // Only root can give a file away.
  if (::geteuid() == 0) {
    rows.push_back({"one another user owns",
                    [](Folder& f, const std::string& name) -> std::shared_ptr<void> {
                      const auto path = f.dir.write("folder/" + name, "theirs");
                      EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                      return nullptr;
                    },
                    false});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Folder f;
    const auto alive = row.make(f, "download.part");
    f.dir.write("folder/download.zip", "another name");
    auto removed = remove_leftover_files(f.io, "folder", &leftover_name);
    EXPECT_EQ(removed, row.removed ? std::vector<std::string>{"download.part"} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(fs::symlink_status(f.dir / "folder/download.part")), !row.removed);
    EXPECT_TRUE(fs::exists(f.dir / "folder/download.zip"));
  }
}

}  // namespace
}  // namespace brumo_vpm::utils
