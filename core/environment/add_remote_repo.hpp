#pragma once
// Adding a user repository by URL: download its document, refuse one that is
// already known, store the document in a new cache file under "Repos" and
// append a settings entry pointing to it. The settings change in memory only;
// saving them is the caller's step, and the cache file takes its name only
// once they are saved, so that a kill or a failure leaves no cache that no
// settings point at.

#include <optional>
#include <string>

#include "base/io_error.hpp"
#include "core/environment/settings.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/records/headers.hpp"
#include "core/url/url.hpp"

namespace brumo_vpm::environment {

class AddRepositoryError {
 public:
  enum class Kind { Io, AlreadyAdded, OfflineMode };

  static AddRepositoryError io(base::IoError error) { return AddRepositoryError(Kind::Io, std::move(error)); }
  static AddRepositoryError already_added() { return AddRepositoryError(Kind::AlreadyAdded, std::nullopt); }
  // For callers without an HTTP client; add_remote_repo never answers it.
  static AddRepositoryError offline_mode() { return AddRepositoryError(Kind::OfflineMode, std::nullopt); }

  Kind kind() const { return kind_; }
  const base::IoError* io_error() const { return io_ ? &*io_ : nullptr; }
  // "already repository added", "you can't add remote repo in offline mode",
  // or the I/O error's own text.
  std::string message() const;

 private:
  AddRepositoryError(Kind kind, std::optional<base::IoError> io) : kind_(kind), io_(std::move(io)) {}
  Kind kind_;
  std::optional<base::IoError> io_;
};

// The new repository's cache file, written whole under a temporary name (a
// temporary entry of the data folder, io/temporary_entry.hpp). Once the
// settings that point at it are saved, keep() gives it its name; dropped
// before, as when they could not be saved, it goes. A kill in between leaves
// the settings pointing at a cache not there yet, which the next package
// load fetches as for any repository without a cache.
class NewRepositoryCache {
 public:
  explicit NewRepositoryCache(io::TemporaryEntry entry) : entry_(std::move(entry)) {}
  // Fails only when something came under the cache's name meanwhile; that
  // stays, and this cache goes.
  base::IoResult<void> keep();

 private:
  io::TemporaryEntry entry_;
};

// `settings` must be held exclusively for the whole call, the download
// included, so the admission test cannot be overtaken. The cache file is named
// after the repository's id when that is a safe file name, else a random
// UUID; an existing file, or a name another addition has taken, is never
// used. `io` is the data folder's file access.
std::expected<NewRepositoryCache, AddRepositoryError> add_remote_repo(Settings& settings, const url::Url& url,
                                                                      std::optional<std::string> name,
                                                                      const records::HeaderMap& headers,
                                                                      const io::EnvironmentIo& io,
                                                                      const http::HttpClient& client);

}  // namespace brumo_vpm::environment
