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

std::expected<void, AddRepositoryError> add_remote_repo(Settings& settings, const url::Url& url,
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
  std::filesystem::path relative;
  for (;;) {
    if (!candidate) {
      auto uuid = base::uuid_v4();
      if (!uuid) return fail(std::move(uuid.error()));
      candidate = *uuid + ".json";
    }
    relative = "Repos/" + *candidate;
    // Owner only from the start: the content replaced in below keeps this
    // file's mode, and it holds the repository's request headers.
    auto file = io.open_with_options(
        {.read = true, .write = true, .create_new = true, .secrecy = io::FileSecrecy::Secret}, relative);
    if (file) break;
    if (file.error().kind() != base::IoErrorKind::AlreadyExists) return fail(std::move(file.error()));
    candidate.reset();
  }

  auto text = record.to_file_text();
  if (!text) return fail(std::move(text.error()));
  // The name is reserved by the exclusive create above; the content arrives
  // whole through a replace, so the file is never seen half written.
  auto written = io.write_atomic(relative, *text, io::FileSecrecy::Secret);
  if (!written) return fail(std::move(written.error()));

  auto local_path = io.resolve(relative);
  if (!local_path) return fail(std::move(local_path.error()));
  if (!settings.add_remote_repo_entry(url, std::move(name), headers, record.repo, std::move(*local_path))) {
    return fail(base::IoError(base::IoErrorKind::Other, "add_remote_repo failed unexpectedly"));
  }
  return {};
}

}  // namespace brumo_vpm::environment
