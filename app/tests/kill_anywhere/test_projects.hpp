#pragma once
// Small real projects and a repository for the kill tests of package changes
// and migrations: packages served as zip archives by the home's server, the
// user's only repository, and Unity projects written file by file.

#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tests/kill_anywhere/harness.hpp"

namespace quelb::kill_anywhere {

// The project the tests change, below the home.
inline constexpr std::string_view kProjectFolder = "Projects/Project";

// One version of a package the repository serves.
struct ServedPackage {
  std::string name;
  std::string version;
  std::string dependencies = "";  // the members of vpmDependencies
  std::string extra = "";         // more members of the manifest ("legacyFolders":{...})
};

// The files of a package version as its archive holds them (a few folders, a
// file large enough to take several writes), and as an installed copy has them.
std::vector<std::pair<std::string, std::string>> package_files(const ServedPackage& package);

struct ServedRepository {
  std::string id;
  std::vector<ServedPackage> packages;
};

// Serves the repositories from the home's server and makes them the user's
// only ones (the official and curated ones are switched off). With
// `hold_downloads`, a package's archive is sent only once it is ready, its
// head at once: a download under way for as long as the test wants (which
// must let it go before the home goes).
void serve_repositories(Home& home, const std::vector<ServedRepository>& repositories,
                        std::shared_future<void> hold_downloads = {});
// One repository of the test's own.
void serve_repository(Home& home, const std::vector<ServedPackage>& packages,
                      std::shared_future<void> hold_downloads = {});

// Downloads the served repository through the program, as the first visit
// of the package page does, so that every run starts from its cache.
void fetch_repositories(Home& home);

// A VPM project on Unity `unity` in `folder` with `installed` locked and
// unpacked, the first a direct dependency, and Unity's own packages
// `upm_dependencies` (the members of manifest.json's "dependencies"),
// listed in the database.
void write_project(Home& home, std::string_view folder, const std::vector<ServedPackage>& installed,
                   std::string_view unity = "2022.3.22f1",
                   std::string_view upm_dependencies = R"("com.unity.timeline":"1.6.4")");

// A project that carries the worlds SDK as plain assets (Assets/VURSDK) and
// a curated tool's legacy copy (Assets/CuratedTool), on Unity `unity`,
// listed in the database.
void write_legacy_project(Home& home, std::string_view folder, std::string_view unity);

// A project's path as the program is given it.
std::string project_path(const Program& program, std::string_view folder = kProjectFolder);

// What a user does after a start: the project list, then the project's page.
void open_project(Program& program);

// With EXPECTs: the database lists no project whose folder is not there, and
// every folder in the home's Projects folder is a listed project: a copy or a
// new project the list does not show is a folder the user was never told of.
void expect_project_folders_listed(const Home& home);

}  // namespace quelb::kill_anywhere
