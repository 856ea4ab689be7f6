#include "core/environment/add_remote_repo.hpp"

#include "base/random.hpp"
#include "base/unicode.hpp"
#include "core/environment/repo_holder.hpp"
#include "core/repository/local_cached_repository.hpp"
#include "core/repository/predefined_repositories.hpp"
#include "core/repository/remote_repository.hpp"

namespace brumo_vpm::environment {

std::string AddRepositoryError::message() const {
  switch (kind_) {
    case Kind::Io: return io_->describe();
    case Kind::AlreadyAdded: return "already repository added";
    case Kind::OfflineMode: return "you can't add remote repo in offline mode";
  }
  return {};
}

base::IoResult<void> NewRepositoryCache::keep() {
  if (auto named = entry_.finish(); !named) {
    // The settings point at the name all the same: whatever stands there now
    // is read as the cache, and a missing cache is fetched again.
    return named;
  }
  return {};
}

std::expected<NewRepositoryCache, AddRepositoryError> add_remote_repo(Settings& settings, const url::Url& url,
                                                                      std::optional<std::string> name,
                                                                      const records::HeaderMap& headers,
                                                                      const io::EnvironmentIo& io,
                                                                      const http::HttpClient& client) {
  auto fail = [](base::IoError error) { return std::unexpected(AddRepositoryError::io(std::move(error))); };

  auto downloaded = repository::download_repository(client, url, repository::to_header_list(headers));
  if (!downloaded) return fail(std::move(downloaded.error()));
  if (!settings.can_add_remote_repo(url, downloaded->repository)) {
    return std::unexpected(AddRepositoryError::already_added());
  }
  repository::LocalCachedRepository record{std::move(downloaded->repository), headers, std::move(downloaded->etag)};

  auto created = io.create_dir_all("Repos");
  if (!created) return fail(std::move(created.error()));

  const auto& id = record.repo.id();
  std::optional<std::string> candidate;
  if (id && is_safe_file_name(*id)) candidate = *id + ".json";
  // The predefined repositories' caches are named like ids; a repository that
  // took one of those names while that cache is still missing (a first start
  // offline) would share its file with a predefined repository, and each
  // update would overwrite the other's document. File systems that ignore case
  // (Windows, macOS) take "VUR-official.json" for the same file.
  for (std::string_view reserved : {repository::kOfficialRepositoryCache, repository::kCuratedRepositoryCache}) {
    if (candidate && base::unicode::equals_ignoring_ascii_case("Repos/" + *candidate, reserved)) candidate.reset();
  }
  std::filesystem::path local_path;
  std::optional<io::TemporaryEntry> entry;
  for (;;) {
    if (!candidate) {
      auto uuid = base::uuid_v4();
      if (!uuid) return fail(std::move(uuid.error()));
      candidate = *uuid + ".json";
    }
    auto resolved = io.resolve("Repos/" + *candidate);
    if (!resolved) return fail(std::move(resolved.error()));
    // A name taken, by a file or by another addition under way, is never reused.
    auto reserved = io::TemporaryEntry::beside(io, *resolved, io::TemporaryEntry::Kind::File);
    if (reserved) {
      local_path = std::move(*resolved);
      entry = std::move(*reserved);
      break;
    }
    if (reserved.error().kind() != base::IoErrorKind::AlreadyExists) return fail(std::move(reserved.error()));
    candidate.reset();
  }

  auto text = record.to_file_text();
  if (!text) return fail(std::move(text.error()));
  // Owner only: it holds the repository's request headers. Whole and on the
  // disk before the settings that point at it can be saved.
  if (auto written = io.write(entry->path(), *text, io::FileSecrecy::Secret); !written) {
    return fail(std::move(written.error()));
  }

  if (!settings.add_remote_repo_entry(url, std::move(name), headers, record.repo, std::move(local_path))) {
    return fail(base::IoError(base::IoErrorKind::Other, "add_remote_repo failed unexpectedly"));
  }
  return NewRepositoryCache(std::move(*entry));
}

}  // namespace brumo_vpm::environment
