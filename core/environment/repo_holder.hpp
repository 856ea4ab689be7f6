#pragma once
// The repositories of one load: the official and curated repositories (unless
// the program's own settings switch them off) and the user's repositories,
// each known through its cache file. Loading reads cache files only, so the
// package list is there at once and offline; updating downloads every
// repository with its entity tag and rewrites its cache file.

#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "core/environment/settings.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/records/headers.hpp"
#include "core/repository/local_cached_repository.hpp"
#include "core/url/url.hpp"

namespace brumo_vpm::environment {

using repository::LocalCachedRepository;

// One repository to load.
struct RepoSource {
  std::filesystem::path cache_path;
  records::HeaderMap headers;
  std::optional<url::Url> url;  // where it is downloaded from, if anywhere
};

// No usable cache, but the repository can be downloaded.
struct RemoteOnly {
  url::Url url;
  records::HeaderMap headers;
};
// No usable cache and nowhere to download it from.
struct Unavailable {};

// What one source yielded: the cache (Loaded), RemoteOnly or Unavailable.
using RepoEntry = std::variant<LocalCachedRepository, RemoteOnly, Unavailable>;

// The outcome of updating one entry: nullopt when done (downloaded, not
// modified, or nothing to download).
struct FetchFailure {
  url::Url url;
  base::IoError error;
};
using UpdateResult = std::optional<FetchFailure>;

// A repository an update could not download. It keeps the cache it had; a
// repository that had none offers nothing.
struct UnreachableRepository {
  std::filesystem::path cache_path;
  FetchFailure failure;
};

// True for a non-empty text of ASCII letters, digits, "-", "." and "_": an id
// that can serve as a cache file name.
bool is_safe_file_name(std::string_view text);

class RepoHolder {
 public:
  // Keyed by cache path, compared as paths; one entry per distinct path. No
  // caller may rely on the iteration order.
  using Entries = std::map<std::filesystem::path, RepoEntry>;

  RepoHolder() = default;
  RepoHolder(const RepoHolder&) = default;
  RepoHolder(RepoHolder&&) noexcept = default;
  RepoHolder& operator=(const RepoHolder&) = default;
  RepoHolder& operator=(RepoHolder&&) noexcept = default;

  // Creates "Repos" (its failure is the only failure), then loads every
  // source's cache file concurrently. A later source with the same cache path
  // replaces an earlier one.
  static base::IoResult<RepoHolder> load(const Settings& settings, const io::EnvironmentIo& io);
  // Official then curated, from the settings' predefined_repositories, each
  // left out (with a warning) when switched off.
  static std::vector<RepoSource> predefined_sources(const Settings& settings);
  // Never fails: a failure is logged and yields RemoteOnly or Unavailable.
  // A large cache file is read in parts of `part_bytes` side by side.
  static std::pair<std::filesystem::path, RepoEntry> load_source(
      const io::EnvironmentIo& io, const RepoSource& source,
      std::size_t part_bytes = repository::RemoteRepository::kPartBytes);

  // Downloads every entry that has a URL, concurrently, and rewrites the caches
  // of those that changed. Failures are logged and answered, in the holder's
  // order.
  std::vector<UnreachableRepository> update_remote_repos(const io::EnvironmentIo& io, const http::HttpClient& client);
  static UpdateResult update_cached_repo(const io::EnvironmentIo& io, const http::HttpClient& client,
                                         const std::filesystem::path& cache_path, RepoEntry& entry);
  // Logged at Error without a toast: offline, every refresh fails again, and
  // the pages say quietly which repositories could not be reached.
  static void log_fetch_errors(const std::vector<UpdateResult>& results);

  const Entries& entries() const { return entries_; }
  // The cache of a Loaded entry, else nullptr.
  static const LocalCachedRepository* loaded(const RepoEntry& entry) {
    return std::get_if<LocalCachedRepository>(&entry);
  }

 private:
  Entries entries_;
};

}  // namespace brumo_vpm::environment
