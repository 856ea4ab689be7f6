#pragma once
// Test helpers of this folder: package manifests as JSON, a package collection
// loaded from real cache files and user package folders, a Unity project
// folder, and an installer that copies folders.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "base/hex.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/environment/package_collection.hpp"
#include "core/environment/settings.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/apply_pending_changes.hpp"
#include "core/unity_project/package_lookup.hpp"
#include "core/unity_project/unity_project.hpp"
#include "core/version/range.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace brumo_vpm::unity_project::testing {

namespace fs = std::filesystem;

inline version::Version ver(std::string_view text) { return *version::Version::parse(text); }
inline version::VersionRange range(std::string_view text) { return *version::VersionRange::parse(text); }

// One package version. to_json() writes the members in ascending key order,
// as the strict reader of repository entries wants them.
struct Pkg {
  std::string name;
  std::string version;
  std::vector<std::pair<std::string, std::string>> dependencies = {};
  std::optional<std::string> unity = std::nullopt;
  std::vector<std::pair<std::string, std::optional<std::string>>> legacy_folders = {};
  std::vector<std::pair<std::string, std::optional<std::string>>> legacy_files = {};
  std::vector<std::string> legacy_packages = {};
  bool yanked = false;
  std::optional<std::string> url = std::nullopt;

  std::string to_json() const {
    auto quote = [](std::string_view text) { return fmt::format("\"{}\"", text); };
    auto legacy = [&](const auto& entries) {
      std::string out = "{";
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ",";
        out += quote(entries[i].first) + ":" + (entries[i].second ? quote(*entries[i].second) : "null");
      }
      return out + "}";
    };
    std::vector<std::string> members;
    if (yanked) members.push_back(R"("brumo":{"yanked":true})");
    if (!legacy_files.empty()) members.push_back("\"legacyFiles\":" + legacy(legacy_files));
    if (!legacy_folders.empty()) members.push_back("\"legacyFolders\":" + legacy(legacy_folders));
    if (!legacy_packages.empty()) {
      std::string list = "[";
      for (std::size_t i = 0; i < legacy_packages.size(); ++i) list += (i > 0 ? "," : "") + quote(legacy_packages[i]);
      members.push_back("\"legacyPackages\":" + list + "]");
    }
    members.push_back("\"name\":" + quote(name));
    if (unity) members.push_back("\"unity\":" + quote(*unity));
    if (url) members.push_back("\"url\":" + quote(*url));
    members.push_back("\"version\":" + quote(version));
    if (!dependencies.empty()) {
      std::string deps = "{";
      for (std::size_t i = 0; i < dependencies.size(); ++i) {
        deps += (i > 0 ? "," : "") + quote(dependencies[i].first) + ":" + quote(dependencies[i].second);
      }
      members.push_back("\"vpmDependencies\":" + deps + "}");
    }
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i > 0 ? "," : "") + members[i];
    return out + "}";
  }
};

// Repositories and user package folders written to a temporary data folder
// and loaded as a real collection.
class CollectionBuilder {
 public:
  CollectionBuilder() {
    settings_.brumo.ignore_official_repository = true;
    settings_.brumo.ignore_curated_repository = true;
  }

  void repo(std::string_view id, const std::vector<Pkg>& packages) {
    std::map<std::string, std::vector<const Pkg*>> by_name;
    std::vector<std::string> order;
    for (const auto& p : packages) {
      if (!by_name.contains(p.name)) order.push_back(p.name);
      by_name[p.name].push_back(&p);
    }
    std::string body;
    for (const auto& name : order) {
      std::string versions;
      for (const auto* p : by_name[name])
        versions += (versions.empty() ? "" : ",") + fmt::format("\"{}\":{}", p->version, p->to_json());
      body += (body.empty() ? "" : ",") + fmt::format("\"{}\":{{\"versions\":{{{}}}}}", name, versions);
    }
    auto path = dir_.write(fmt::format("Repos/{}.json", id),
                           fmt::format(R"({{"repo":{{"id":"{}","packages":{{{}}}}}}})", id, body));
    environment::UserRepoSetting entry;
    entry.local_path = path;
    settings_.vpm.user_repos.push_back(entry);
  }

  // A user package folder holding package.json and the given files.
  fs::path user_package(const Pkg& p, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    auto folder = fmt::format("user/{}-{}", p.name, p.version);
    dir_.write(folder + "/package.json", p.to_json());
    for (const auto& [file, content] : files) dir_.write(folder + "/" + file, content);
    settings_.vpm.user_package_folders.push_back(dir_ / folder);
    return dir_ / folder;
  }

  // The archive of a repository package (its package.json and `files`) in
  // the download cache with its digest file, as a finished download leaves
  // them, so the environment's installer needs no network.
  void cache_archive(const Pkg& p, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    std::vector<zip::testing::TestEntry> entries{{.name = "package.json", .data = p.to_json(), .method = 8}};
    for (const auto& [file, content] : files) entries.push_back({.name = file, .data = content, .method = 8});
    cache_archive_of(p, entries);
  }
  // The same with the archive's entries as given: none makes an archive
  // whose extraction creates nothing.
  void cache_archive_of(const Pkg& p, const std::vector<zip::testing::TestEntry>& entries) {
    const auto archive = zip::testing::build_zip(entries);
    const auto name = fmt::format("brumo-{}-{}.zip", p.name, p.version);
    dir_.write(fmt::format("Repos/{}/{}", p.name, name), archive);
    dir_.write(fmt::format("Repos/{}/{}.sha256", p.name, name),
               fmt::format("{} {}\n", base::to_hex(base::Sha256::of(archive)), name));
  }
  // The data folder: repository files, user packages and the download cache.
  const fs::path& data_folder() const { return dir_.path(); }

  environment::PackageCollection load() {
    io::DefaultEnvironmentIo io(dir_.path());
    auto collection = environment::PackageCollection::load(settings_, io);
    EXPECT_TRUE(collection);
    return collection ? std::move(*collection) : environment::PackageCollection();
  }

 private:
  base::testing::TempDir dir_;
  environment::Settings settings_;
};

inline environment::PackageInfo find(const environment::PackageCollection& collection, std::string_view name,
                                     std::string_view version_text) {
  auto version = *version::Version::parse(version_text);
  auto found = find_package_by_name(collection, name, VersionSelector::specific_version(version));
  EXPECT_TRUE(found) << name << "@" << version_text;
  return *found;
}

// The collection's packages named "name@version", in order.
inline std::vector<environment::PackageInfo> packages_of(const environment::PackageCollection& collection,
                                                         const std::vector<std::string>& ids) {
  std::vector<environment::PackageInfo> out;
  for (const auto& id : ids) {
    auto at = id.find('@');
    out.push_back(find(collection, id.substr(0, at), id.substr(at + 1)));
  }
  return out;
}

// A project folder: ProjectVersion.txt, the two manifests and package folders.
class ProjectDir {
 public:
  explicit ProjectDir(std::string_view editor = "2022.3.22f1") {
    dir_.write("ProjectSettings/ProjectVersion.txt",
               fmt::format("m_EditorVersion: {}\nm_EditorVersionWithRevision: {} (887be4894c44)\n", editor, editor));
  }

  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(std::string_view relative) const { return dir_ / relative; }
  fs::path write(std::string_view relative, std::string_view bytes) const { return dir_.write(relative, bytes); }
  std::string read(std::string_view relative) const { return dir_.read(relative); }
  std::map<std::string, std::string> tree() const { return base::testing::folder_tree(dir_.path()); }
  bool exists(std::string_view relative) const { return fs::exists(dir_ / relative); }

  // "dependencies" and "locked" of vpm-manifest.json from name@version lists.
  void vpm(const std::vector<std::pair<std::string, std::string>>& dependencies,
           const std::vector<std::pair<std::string, std::string>>& locked) const {
    auto entries = [](const auto& list) {
      std::string out;
      for (const auto& [name, version] : list) {
        out += (out.empty() ? "" : ",") + fmt::format(R"("{}":{{"version":"{}"}})", name, version);
      }
      return out;
    };
    write("Packages/vpm-manifest.json",
          fmt::format(R"({{"dependencies":{{{}}},"locked":{{{}}}}})", entries(dependencies), entries(locked)));
  }
  // Packages/<folder>/package.json (and a marker file that tells copies apart).
  void package(std::string_view folder, const Pkg& p, std::string_view marker = "old") const {
    write(fmt::format("Packages/{}/package.json", folder), p.to_json());
    write(fmt::format("Packages/{}/marker.txt", folder), marker);
  }

  UnityProject load() const {
    auto project = UnityProject::load(dir_.path());
    if (!project) throw std::runtime_error("loading the project failed: " + project.error().describe());
    return std::move(*project);
  }

 private:
  base::testing::TempDir dir_;
};

// One row's world: a repository "r" offering `offered`, and a project whose
// Packages/vpm-manifest.json is `manifest` (none when empty) and whose
// unlocked package folders hold `unlocked`, each named after its package.
struct ProjectScenario {
  ProjectScenario(const std::vector<Pkg>& offered, std::string_view manifest, const std::vector<Pkg>& unlocked) {
    packages.repo("r", offered);
    collection = packages.load();
    if (!manifest.empty()) dir.write(VpmManifest::kPath, manifest);
    for (const auto& p : unlocked) dir.package(p.name, p);
  }

  CollectionBuilder packages;
  environment::PackageCollection collection;
  ProjectDir dir;
};

// Installs by copying: a user package's folder, or for a repository package a
// folder with its package.json and a marker "new <version>". Fails for the
// names in `failing`; an install named in `waiting` waits until the shared
// abort is stopped (or the guard against a hang gives up) and then stops as
// the real installer does.
class CopyingInstaller final : public PackageInstaller {
 public:
  std::set<std::string> failing;
  std::set<std::string> waiting;
  mutable std::atomic<int> aborted_waits{0};

  base::IoResult<void> install_package(const io::EnvironmentIo& project, const environment::PackageInfo& package,
                                       const fs::path& target, std::stop_token abort) const override {
    const auto& name = package.json->name;
    if (waiting.contains(name)) {
      if (base::testing::eventually([&] { return abort.stop_requested(); })) {
        ++aborted_waits;
        return base::io_error(base::IoErrorKind::Interrupted, "Aborted");
      }
    }
    if (failing.contains(name)) return base::io_error(base::IoErrorKind::Other, "cannot install " + name);
    auto destination = project.resolve(target);
    if (!destination) return std::unexpected(destination.error());
    std::error_code error;
    if (const auto* folder = package.local_folder()) {
      fs::copy(*folder, *destination, fs::copy_options::recursive, error);
    } else {
      fs::create_directories(*destination, error);
      std::ofstream(*destination / "marker.txt") << "new " << package.json->version.to_string();
      std::ofstream(*destination / "package.json")
          << fmt::format(R"({{"name":"{}","version":"{}"}})", name, package.json->version.to_string());
    }
    if (error) return base::io_error(base::IoErrorKind::Other, error.message());
    return {};
  }
};

// One sorted line per change: "p: install 1.0.0 to locked, range 1.0.0", "q: remove Unused".
inline std::vector<std::string> describe(const records::OrderedMap<PackageChange>& changes) {
  std::vector<std::string> lines;
  for (const auto& [name, change] : changes) {
    if (const auto* remove = std::get_if<RemoveChange>(&change)) {
      lines.push_back(name + ": remove " + std::string(to_string(remove->reason)));
      continue;
    }
    const auto& install = std::get<InstallChange>(change);
    std::string line = name + ": install";
    if (install.package) {
      line += " " + install.package->json->version.to_string() + (install.to_locked ? " to locked" : " existing");
    }
    if (install.to_dependencies) line += ", range " + install.to_dependencies->to_string();
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// One sorted line per conflict: "c: packages a, \"\"; unlocked c; unity".
inline std::vector<std::string> describe(const records::OrderedMap<ConflictInfo>& conflicts) {
  std::vector<std::string> lines;
  for (const auto& [name, conflict] : conflicts) {
    std::string line = name + ":";
    if (!conflict.packages.empty()) {
      std::vector<std::string> quoted;
      for (const auto& p : conflict.packages) quoted.push_back(p.empty() ? "\"\"" : p);
      line += " packages " + fmt::format("{}", fmt::join(quoted, ", ")) + ";";
    }
    if (!conflict.unlocked_names.empty()) {
      // In the order of the folder listing, which is the file system's.
      auto unlocked = conflict.unlocked_names;
      std::sort(unlocked.begin(), unlocked.end());
      line += " unlocked " + fmt::format("{}", fmt::join(unlocked, ", ")) + ";";
    }
    if (conflict.unity_conflict) line += " unity;";
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What a row of a table expects of a change request: a failure with one of
// `errors` (several where the file system's listing order decides which), or
// else these changes and conflicts as describe() gives them.
template <typename Error>
void expect_outcome(const std::expected<PendingProjectChanges, Error>& result, const std::vector<std::string>& errors,
                    const std::vector<std::string>& changes, const std::vector<std::string>& conflicts) {
  if (!errors.empty()) {
    ASSERT_FALSE(result);
    const auto text = result.error().to_string();
    if (errors.size() == 1) {
      EXPECT_EQ(text, errors.front());
    } else {
      EXPECT_NE(std::find(errors.begin(), errors.end(), text), errors.end()) << text;
    }
    return;
  }
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(describe(result->package_changes), changes);
  EXPECT_EQ(describe(result->conflicts), conflicts);
}

// The same with one error text, empty where the request succeeds.
template <typename Error>
void expect_outcome(const std::expected<PendingProjectChanges, Error>& result, const std::string& error,
                    const std::vector<std::string>& changes, const std::vector<std::string>& conflicts) {
  expect_outcome(result, error.empty() ? std::vector<std::string>{} : std::vector<std::string>{error}, changes,
                 conflicts);
}

}  // namespace brumo_vpm::unity_project::testing
