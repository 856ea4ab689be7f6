/*
 * Builds the map of repositories from their cache files and later refreshes it over the network.
 * Loading lists the predefined sources, then the user's, reads their caches side by side and files
 * each result under its cache path. An update hands each map entry to a task that changes it in
 * place and rewrites its cache file. Single failures stay local: a source that cannot be read
 * becomes an entry without a cache, and a failed download leaves its entry as it was.
 */
#include "core/environment/repo_holder.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/text_escape.hpp"
#include "core/environment/elapsed.hpp"
#include "core/repository/predefined_repositories.hpp"
#include "core/repository/remote_repository.hpp"

namespace brumo_vpm::environment {
namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::environment::repo_holder";

// Cache files are read, and repositories downloaded, this many at a time: a
// long repository list must not open a file or a connection for each at once.
constexpr std::size_t kMaxConcurrentLoads = 8;
constexpr std::size_t kMaxConcurrentDownloads = 16;

}  // namespace

// The explicit ranges do not depend on the locale, and a byte of a multi-byte UTF-8 character
// fails all of them. "my-repo_1.json" passes; "a/b" stops at the slash.
bool is_safe_file_name(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<RepoSource> RepoHolder::predefined_sources(const Settings& settings) {
  std::vector<RepoSource> sources;
  sources.reserve(2);
  if (!settings.brumo.ignore_official_repository) {
    sources.push_back(
        {std::filesystem::path(repository::kOfficialRepositoryCache), {}, settings.predefined_repositories.official});
  } else {
    base::log_warn(kLogTarget, "ignoring official repository is experimental feature!");
  }
  if (!settings.brumo.ignore_curated_repository) {
    sources.push_back(
        {std::filesystem::path(repository::kCuratedRepositoryCache), {}, settings.predefined_repositories.curated});
  } else {
    base::log_warn(kLogTarget, "ignoring curated repository is experimental feature!");
  }
  return sources;
}

std::pair<std::filesystem::path, RepoEntry> RepoHolder::load_source(const io::EnvironmentIo& io,
                                                                    const RepoSource& source, std::size_t part_bytes) {
  using Absence = LocalCachedRepository::Absence;
  // With a URL a missing cache file is a normal state and comes back as an empty optional. Without
  // one nothing could replace the file, so its absence is an error and ends as Unavailable below.
  auto loaded =
      LocalCachedRepository::load(io, source.cache_path, source.url ? Absence::Allowed : Absence::Error, part_bytes);
  if (!loaded) {
    base::log_error(kLogTarget, "loading repo '{}': {}", base::escaped(source.cache_path.string()),
                    base::escaped(loaded.error().describe()));
    // An unreadable cache is treated like a missing one: RemoteOnly carries no entity tag, so the
    // next update asks for the whole repository and writes a new cache file.
    if (source.url) return {source.cache_path, RemoteOnly{*source.url, source.headers}};
    return {source.cache_path, Unavailable{}};
  }
  if (!*loaded) {
    // Only a source with a URL answers "absent".
    base::log_warn(kLogTarget, "Local cache for {} does not exist", source.url->href_without_credentials());
    return {source.cache_path, RemoteOnly{*source.url, source.headers}};
  }
  // The URL from the settings wins over the one stored in the cache file. update_cached_repo
  // downloads from repo.url(), so without this a changed address in the settings would have no
  // effect on a cached repository.
  if (source.url) (*loaded)->repo.override_parsed_url(*source.url);
  return {source.cache_path, std::move(**loaded)};
}

base::IoResult<RepoHolder> RepoHolder::load(const Settings& settings, const io::EnvironmentIo& io) {
  auto created = io.create_dir_all("Repos");
  if (!created) return std::unexpected(std::move(created.error()));

  std::vector<RepoSource> sources = predefined_sources(settings);
  for (const auto& repo : settings.vpm.user_repos) sources.push_back({repo.local_path, repo.headers, repo.url});

  auto started = std::chrono::steady_clock::now();
  auto results = base::tasks::fan_out(base::tasks::shared_pool(), sources.size(),
                                      base::tasks::FanOutOptions{.max_in_flight = kMaxConcurrentLoads},
                                      [&](std::size_t index) { return load_source(io, sources[index]); });
  base::log_debug(kLogTarget, "loading repo cache took {}", format_elapsed(std::chrono::steady_clock::now() - started));
  if (!results) return std::unexpected(std::move(results.error()));

  RepoHolder holder;
  // Results stand in the order of the sources, predefined ones first. When a user repository names
  // the same cache path as a predefined one, the user's entry is therefore the one that remains.
  for (auto& [path, entry] : *results) holder.entries_.insert_or_assign(std::move(path), std::move(entry));
  return holder;
}

// Takes URL, headers and entity tag from whichever alternative the entry holds, downloads, then
// stores the result in the entry and on disk. The entry is not touched until a new body has
// arrived, so a failed fetch or a NotModified answer leaves both the entry and its file unchanged.
UpdateResult RepoHolder::update_cached_repo(const io::EnvironmentIo& io, const http::HttpClient& client,
                                            const std::filesystem::path& cache_path, RepoEntry& entry) {
  std::optional<url::Url> url;
  records::HeaderMap headers;
  std::optional<std::string> etag;
  if (auto* cache = std::get_if<LocalCachedRepository>(&entry)) {
    // A cache without a URL has nowhere to be refreshed from; nullopt counts it as done, not as
    // failed.
    if (!cache->repo.url()) return std::nullopt;
    url = *cache->repo.url();
    headers = cache->headers;
    etag = cache->etag;
  } else if (auto* remote = std::get_if<RemoteOnly>(&entry)) {
    url = remote->url;
    headers = remote->headers;
  } else {
    return std::nullopt;
  }

  base::log_debug(kLogTarget, "downloading remote repo '{}'", url->href_without_credentials());
  auto downloaded = repository::download_repository_with_etag(client, *url, repository::to_header_list(headers), etag);
  if (!downloaded) return FetchFailure{*url, std::move(downloaded.error())};
  if (std::holds_alternative<http::NotModified>(*downloaded)) {
    base::log_debug(kLogTarget, "already up to date, using cached '{}'", url->href_without_credentials());
    return std::nullopt;
  }
  base::log_debug(kLogTarget, "successfully downloaded '{}'", url->href_without_credentials());
  auto& fresh = std::get<repository::DownloadedRepository>(*downloaded);

  // A first download turns the entry into a cached one, keeping the request headers for later
  // updates. From here on the entry holds a LocalCachedRepository in both cases, which the
  // std::get below relies on.
  if (std::holds_alternative<RemoteOnly>(entry)) {
    entry = LocalCachedRepository{std::move(fresh.repository), std::move(headers), std::nullopt};
  } else {
    auto& cache = std::get<LocalCachedRepository>(entry);
    // A new body may leave out its id or URL. The known values are carried over before the old
    // repository is overwritten; without a URL the next update would skip this entry.
    if (cache.repo.id()) fresh.repository.set_id_if_none(*cache.repo.id());
    if (cache.repo.url()) fresh.repository.set_url_if_none(*cache.repo.url());
    cache.repo = std::move(fresh.repository);
  }
  auto& cache = std::get<LocalCachedRepository>(entry);
  // The tag must belong to the body now stored. Keeping the old one beside a new body could bring
  // a NotModified answer for content the cache no longer holds.
  if (fresh.etag) {
    cache.etag = std::move(fresh.etag);
  } else if (cache.etag) {
    cache.etag = std::string();
  }

  // The whole file is replaced at once, so a crash or a full disk cannot
  // leave a cache that the next load would find broken.
  auto text = cache.to_file_text();
  // Secret: the cache keeps the repository's request headers.
  auto written = text ? io.write_atomic(cache_path, *text, io::FileSecrecy::Secret)
                      : base::IoResult<void>(std::unexpected(text.error()));
  // The download itself succeeded and the entry in memory is already new, so a failed write is
  // logged and not reported as a FetchFailure.
  if (!written) {
    base::log_error(kLogTarget, "writing local repo cache '{}': {}", base::escaped(cache_path.string()),
                    base::escaped(written.error().describe()));
  }
  return std::nullopt;
}

void RepoHolder::log_fetch_errors(const std::vector<UpdateResult>& results) {
  // Starts false for an empty list, so having no repositories is not reported as a failure. If all
  // of three fetches fail, one general line is logged; if two of three fail, each of the two gets
  // its own line. An entry with nothing to download counts as a success here.
  bool all_failed = !results.empty();
  for (const auto& result : results) all_failed = all_failed && result.has_value();
  if (all_failed) {
    base::log_with_toast(base::LogLevel::Error, kLogTarget, base::Toast::No,
                         "fetching remote repo: Unable to download from servers");
    return;
  }
  for (const auto& result : results) {
    if (result) {
      base::log_with_toast(base::LogLevel::Error, kLogTarget, base::Toast::No, "fetching remote repo '{}': {}",
                           result->url.href_without_credentials(), base::escaped(result->error.describe()));
    }
  }
}

std::vector<UnreachableRepository> RepoHolder::update_remote_repos(const io::EnvironmentIo& io,
                                                                   const http::HttpClient& client) {
  auto started = std::chrono::steady_clock::now();
  // The tasks work through pointers into the map. That holds because map nodes keep their address
  // and nothing is inserted or erased meanwhile. Each task gets a different entry, so the entries
  // need no lock between them.
  std::vector<std::pair<const std::filesystem::path*, RepoEntry*>> work;
  work.reserve(entries_.size());
  for (auto& [path, entry] : entries_) work.emplace_back(&path, &entry);
  auto results = base::tasks::fan_out(
      base::tasks::shared_pool(), work.size(), base::tasks::FanOutOptions{.max_in_flight = kMaxConcurrentDownloads},
      [&](std::size_t index) { return update_cached_repo(io, client, *work[index].first, *work[index].second); });
  base::log_debug(kLogTarget, "updating repo from remote took {}",
                  format_elapsed(std::chrono::steady_clock::now() - started));
  std::vector<UnreachableRepository> unreachable;
  if (!results) return unreachable;
  // Must run before the loop below, which moves the failures out of the results.
  log_fetch_errors(*results);
  for (std::size_t i = 0; i < results->size(); ++i) {
    if (auto& failure = (*results)[i]) unreachable.push_back({*work[i].first, std::move(*failure)});
  }
  return unreachable;
}

}  // namespace brumo_vpm::environment
