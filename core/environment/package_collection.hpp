#pragma once
// Everything the environment knows about packages at one moment: the
// repositories of a RepoHolder and the user's package folders. Built from the
// cache files alone, or from them followed by a download of every repository;
// immutable once built except through update_remote_repos, which needs the
// collection to itself.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "core/environment/repo_holder.hpp"
#include "core/environment/settings.hpp"
#include "core/environment/user_package_collection.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/records/package_manifest.hpp"

namespace brumo_vpm::environment {

// One package version offered by a collection: a view into it, valid while the
// collection lives and is not updated.
struct PackageInfo {
  struct Remote {
    const LocalCachedRepository* repository;
  };
  struct Local {
    const std::filesystem::path* folder;
  };

  const records::PackageManifest* json;
  std::variant<Remote, Local> source;

  const LocalCachedRepository* remote() const {
    auto* r = std::get_if<Remote>(&source);
    return r ? r->repository : nullptr;
  }
  const std::filesystem::path* local_folder() const {
    auto* l = std::get_if<Local>(&source);
    return l ? l->folder : nullptr;
  }
  // PackageInfo { json: PackageManifest { .. }, source: Remote("id") } or Local("folder");
  // a repository is named by its id, else its URL, else "(unknown id)".
  std::string debug_string() const;
};

// Where one package name is offered: its version table in each loaded
// repository that lists it, in the holder's order, then the user packages of
// that name, in their order.
struct PackageVersions {
  struct InRepository {
    const LocalCachedRepository* repository;
    const repository::RemotePackages* package;
  };
  std::vector<InRepository> repositories;
  std::vector<const UserPackageCollection::Entry*> user_packages;
};

class PackageCollection {
 public:
  PackageCollection() = default;
  // The index points into the collection's own repositories: a copy indexes
  // its copies, a move keeps the nodes and buffers the index points into.
  PackageCollection(const PackageCollection& other);
  PackageCollection& operator=(const PackageCollection& other);
  PackageCollection(PackageCollection&&) noexcept = default;
  PackageCollection& operator=(PackageCollection&&) noexcept = default;

  // Reads the repository caches and the user package folders side by side;
  // fails only when "Repos" cannot be created.
  static base::IoResult<PackageCollection> load(const Settings& settings, const io::EnvironmentIo& io);
  // The same, with every repository downloaded after its cache is read
  // (without a client, just load). Download failures are logged and kept
  // (unreachable()).
  static base::IoResult<PackageCollection> load_and_update(const Settings& settings, const io::EnvironmentIo& io,
                                                           const http::HttpClient* client);

  void update_remote_repos(const io::EnvironmentIo& io, const http::HttpClient& client) {
    unreachable_ = repositories_.update_remote_repos(io, client);
    build_index();
  }
  // The repositories the last download of this collection could not reach:
  // what it offers of them is their cache as it was. Empty when nothing was
  // downloaded.
  const std::vector<UnreachableRepository>& unreachable() const { return unreachable_; }

  // Every place that offers `name` (compared byte for byte), or nullptr when
  // none does. A repository is found under the key of its package table, a
  // user package under its manifest's name. One hash lookup: the index is
  // built once when the collection is loaded.
  const PackageVersions* find_by_name(std::string_view name) const;

  // Every version: the loaded repositories in the holder's order (each
  // package in document order, its versions in no order), then the user
  // packages in their order. Nothing is filtered.
  template <class F>
  void for_each_package(F&& visit) const {
    for (const auto& [path, entry] : repositories_.entries()) {
      const auto* cache = RepoHolder::loaded(entry);
      if (!cache) continue;
      for (const auto& [name, package] : cache->repo.packages()) {
        for (const auto& [version, manifest] : package.versions)
          visit(PackageInfo{&manifest, PackageInfo::Remote{cache}});
      }
    }
    for (const auto& entry : user_packages_.entries()) {
      visit(PackageInfo{&entry.manifest, PackageInfo::Local{&entry.folder}});
    }
  }

  const RepoHolder& repositories() const { return repositories_; }
  const UserPackageCollection& user_packages() const { return user_packages_; }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  void build_index();

  RepoHolder repositories_;
  UserPackageCollection user_packages_;
  std::vector<UnreachableRepository> unreachable_;
  // Keys are views of names stored in the two members above.
  std::unordered_map<std::string_view, PackageVersions, NameHash, std::equal_to<>> by_name_;
};

// The flat list of every version, in for_each_package's order.
std::vector<PackageInfo> collect_all_packages(const PackageCollection& collection);

}  // namespace brumo_vpm::environment
