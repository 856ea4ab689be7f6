#include "core/environment/package_installer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "core/io/safe_name.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/records/headers.hpp"
#include "core/utils/copy_recursive.hpp"
#include "core/utils/extract_zip.hpp"
#include "core/utils/file_utils.hpp"
#include "core/zip/zip_reader.hpp"

namespace brumo_vpm::environment::package_installer {

namespace fs = std::filesystem;
using base::IoError;
using base::IoErrorKind;
using base::IoResult;
using Digest = base::Sha256::Digest;

namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::environment::package_installer";
constexpr std::size_t kChunk = std::size_t{64} << 10;

struct CachePaths {
  std::string archive_name;
  fs::path folder;
  fs::path archive;
  fs::path digest;
};

IoResult<CachePaths> cache_paths(const records::PackageManifest& manifest) {
  // Both come from a repository document and become file names.
  if (auto r = io::check_safe_path_component(manifest.name, "package name"); !r) return std::unexpected(r.error());
  CachePaths p;
  p.archive_name = fmt::format("brumo-{}-{}.zip", manifest.name, manifest.version);
  if (auto r = io::check_safe_path_component(p.archive_name, "archive name"); !r) return std::unexpected(r.error());
  p.folder = fs::path("Repos") / manifest.name;
  p.archive = p.folder / p.archive_name;
  p.digest = p.folder / (p.archive_name + ".sha256");
  return p;
}

// A zipSHA256 counts only as exactly 64 hexadecimal digits.
std::optional<Digest> published_digest(const records::PackageManifest& manifest) {
  if (!manifest.zip_sha_256) return std::nullopt;
  Digest digest{};
  if (!base::from_hex_into(*manifest.zip_sha_256, digest)) return std::nullopt;
  return digest;
}

IoResult<std::size_t> read_full(io::File& file, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    auto n = file.read(buffer + done, size - done);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

std::optional<Digest> hash_file(io::File& file) {
  std::vector<char> buffer(kChunk);
  base::Sha256 hash;
  for (;;) {
    auto n = file.read(buffer.data(), buffer.size());
    if (!n) return std::nullopt;
    if (*n == 0) return hash.finish();
    hash.update(std::string_view(buffer.data(), *n));
  }
}

// The cached archive, open at its start, when it verifies; any failure on the
// way is a miss and is not reported.
std::unique_ptr<io::File> cached_archive(const io::EnvironmentIo& io, const CachePaths& paths,
                                         const std::optional<Digest>& published) {
  auto archive = io.open(paths.archive);
  if (!archive) return nullptr;
  auto digest_file = io.open(paths.digest);
  if (!digest_file) return nullptr;
  std::array<char, 64> text{};
  auto n = read_full(**digest_file, text.data(), text.size());
  digest_file->reset();
  if (!n || *n != text.size()) return nullptr;
  Digest recorded{};
  if (!base::from_hex_into(std::string_view(text.data(), text.size()), recorded)) return nullptr;
  if (published && *published != recorded) return nullptr;
  auto actual = hash_file(**archive);
  if (!actual || *actual != recorded) return nullptr;
  if (!(*archive)->seek(0, io::SeekFrom::Start)) return nullptr;
  return std::move(*archive);
}

constexpr std::string_view kPartInfix = ".part-";

// A download's part file beside the archive, under the record of a temporary
// entry (utils/leftover_files.hpp) whose id its name carries, so that a start
// after a kill removes it. Its name is a cached package file's, so clearing
// the cache also clears it.
struct PartFile {
  fs::path path;  // for `io`
  std::unique_ptr<io::File> file;
  io::TemporaryEntry entry;
};

IoResult<PartFile> create_download_file(const io::EnvironmentIo& io, const CachePaths& paths) {
  const std::string_view stem = std::string_view(paths.archive_name).substr(0, paths.archive_name.size() - 4);
  auto entry = io::TemporaryEntry::announce(
      io, paths.folder, [&](std::string_view id) { return fmt::format("{}{}{}.zip", stem, kPartInfix, id); });
  if (!entry) return std::unexpected(entry.error());
  fs::path path = paths.folder / entry->path().filename();
  auto file = io.open_with_options({.read = true, .write = true, .create_new = true, .writer_lock = true}, path);
  if (!file) {
    entry->release();
    return std::unexpected(file.error());
  }
  return PartFile{std::move(path), std::move(*file), std::move(*entry)};
}

http::HeaderList download_headers(const PackageInfo& package) {
  static const records::HeaderMap no_headers;
  const auto* repository = package.remote();
  const auto merged =
      records::collect_download_headers(repository ? repository->headers : no_headers, package.json->headers);
  http::HeaderList list;
  list.reserve(merged.size());
  for (const auto& [name, value] : merged) list.emplace_back(name, value);
  return list;
}

// A body beyond the bound, whether its length was declared or it just ran on.
IoError too_large(const records::PackageManifest& manifest, std::uint64_t bound) {
  return IoError(IoErrorKind::InvalidData,
                 fmt::format("The download of {}@{} is larger than {} bytes, more than any package archive that can "
                             "be installed",
                             manifest.name, manifest.version, bound));
}

// The archive to extract: a verified cached one, or a download still in its
// part file, which enters the cache once it has been extracted.
struct Archive {
  std::unique_ptr<io::File> file;
  std::optional<fs::path> part;             // a download's
  Digest digest{};                          // a download's
  std::optional<io::TemporaryEntry> entry;  // the part file's
};

// Downloads into a part file of its own and checks the digest. On failure,
// a stop included, the part file is removed. The file is created only once
// the response's head has been accepted, so a refused download leaves
// nothing behind.
IoResult<Archive> download(const io::EnvironmentIo& io, const http::HttpClient* http,
                           const records::PackageManifest& manifest, const url::Url& url,
                           const http::HeaderList& headers, const CachePaths& paths,
                           const std::optional<Digest>& published, const InstallOptions& options,
                           std::stop_token stop) {
  const std::uint64_t max_size = options.max_archive_size;
  if (!http) return base::io_error(IoErrorKind::NotFound, "Offline mode");

  // The URL may carry a user name and password; logs get it without them.
  const std::string shown_url = url.href_without_credentials();
  base::log_debug(kLogTarget, "Download started for {}", shown_url);
  auto response = http->get_response(url.href(), headers, stop);
  if (!response) return std::unexpected(response.error());
  const auto declared = response->content_length();
  if (declared && *declared > max_size) return std::unexpected(too_large(manifest, max_size));
  InstallReport progress{InstallReport::Step::Downloading, 0, declared};
  const auto report = [&] {
    if (options.report) options.report(manifest, progress);
  };
  report();

  auto created = create_download_file(io, paths);
  if (!created) return std::unexpected(created.error());
  const fs::path& temp = created->path;
  const auto discard = [&](IoError error) -> IoResult<Archive> {
    (void)io.remove_file(temp);
    created->entry.release();
    return std::unexpected(std::move(error));
  };
  utils::Sha256Writer writer(std::move(created->file));
  auto received = http::stream_body(
      *response->body, max_size,
      [&](std::string_view bytes) -> IoResult<void> {
        if (auto written = writer.write_all(bytes); !written) return written;
        progress.received += bytes.size();
        report();
        return {};
      },
      too_large(manifest, max_size));
  if (!received) return discard(received.error());
  base::log_debug(kLogTarget, "finished downloading {}", shown_url);
  auto [archive, digest] = std::move(writer).finalize();
  if (auto r = archive->flush(); !r) return discard(r.error());
  if (auto r = archive->seek(0, io::SeekFrom::Start); !r) return discard(r.error());

  if (published && *published != digest) {
    return discard(IoError(IoErrorKind::InvalidData,
                           fmt::format("Downloaded file for {}@{} has an unexpected SHA256 hash. This may be the "
                                       "repository owner's fault, or the repository or package may be compromised.",
                                       manifest.name, manifest.version)));
  }
  return Archive{std::move(archive), temp, digest, std::move(created->entry)};
}

// Renames an extracted download into place and writes its digest file. Our
// open file is the archive we checked, whatever lands at its path later.
IoResult<void> enter_cache(const io::EnvironmentIo& io, const CachePaths& paths, const fs::path& part,
                           const Digest& digest, io::TemporaryEntry& entry) {
  auto renamed = io.rename(part, paths.archive);
  if (!renamed) (void)io.remove_file(part);
  entry.release();
  if (!renamed) return renamed;
  const std::string digest_text = fmt::format("{} {}\n", base::to_hex(digest), paths.archive_name);
  return io.write_atomic(paths.digest, digest_text, io::FileSecrecy::Ordinary);
}

IoResult<Archive> acquire_archive(const io::EnvironmentIo& io, const http::HttpClient* http,
                                  const records::PackageManifest& manifest, const PackageInfo& package,
                                  const CachePaths& paths, const InstallOptions& options, std::stop_token stop) {
  const auto published = published_digest(manifest);
  if (auto cached = cached_archive(io, paths, published)) {
    base::log_debug(kLogTarget, "using cache for {}@{}", manifest.name, manifest.version);
    return Archive{std::move(cached), std::nullopt, {}, std::nullopt};
  }
  if (auto r = io.create_dir_all(paths.folder); !r) return std::unexpected(r.error());
  const auto headers = download_headers(package);
  if (!manifest.url) {
    return base::io_error(IoErrorKind::InvalidData, "URL field of the package.json in the repository empty");
  }
  return download(io, http, manifest, *manifest.url, headers, paths, published, options, std::move(stop));
}

IoResult<void> aborted() { return std::unexpected(utils::aborted_error()); }

}  // namespace

IoResult<void> install_package(const io::EnvironmentIo& environment, const http::HttpClient* http,
                               const io::EnvironmentIo& project, const PackageInfo& package, const fs::path& target,
                               std::stop_token abort, const InstallOptions& options) {
  if (abort.stop_requested()) return aborted();
  const auto& manifest = *package.json;
  base::log_debug(kLogTarget, "extracting package {} to {}", manifest.name, target.generic_string());

  const auto report = [&](InstallReport::Step step) {
    if (options.report) options.report(manifest, InstallReport{step, 0, std::nullopt});
  };

  if (const fs::path* folder = package.local_folder()) {
    report(InstallReport::Step::Installing);
    auto copied = utils::copy_recursive(environment, *folder, project, target);
    if (copied) report(InstallReport::Step::Finished);
    return copied;
  }

  auto paths = cache_paths(manifest);
  if (!paths) return std::unexpected(paths.error());
  auto archive = acquire_archive(environment, http, manifest, package, *paths, options, abort);
  // Whatever a stop cut short is reported as the stop.
  if (!archive) return abort.stop_requested() ? aborted() : IoResult<void>(std::unexpected(archive.error()));
  const auto drop_download = [&] {
    if (archive->part) (void)environment.remove_file(*archive->part);
    if (archive->entry) archive->entry->release();
  };
  if (abort.stop_requested()) {
    drop_download();
    return aborted();
  }

  base::log_debug(kLogTarget, "Extracting zip file for {}@{}", manifest.name, manifest.version);
  report(InstallReport::Step::Installing);
  IoResult<void> extracted;
  auto source = zip::FileZipSource::open(std::move(archive->file));
  auto opened =
      source ? zip::ZipArchive::open(std::move(*source)) : IoResult<zip::ZipArchive>(std::unexpected(source.error()));
  if (!opened) {
    extracted = std::unexpected(opened.error());
    // A cached archive that is no archive at all would fail every later
    // installation in the same way.
    if (!archive->part) (void)environment.remove_file(paths->archive);
  } else {
    extracted = utils::extract_zip(*opened, project, target, {.stop = abort});
  }
  if (!extracted) {
    base::log_debug(kLogTarget, "Error occurred while extracting zip file for {}@{}: {}", manifest.name,
                    manifest.version, extracted.error().describe());
    (void)project.remove_dir_all(target);
    drop_download();
    return abort.stop_requested() ? aborted() : extracted;
  }
  if (archive->part) {
    if (auto cached = enter_cache(environment, *paths, *archive->part, archive->digest, *archive->entry); !cached) {
      (void)project.remove_dir_all(target);
      return cached;
    }
  }
  base::log_debug(kLogTarget, "Extracted zip file for {}@{}", manifest.name, manifest.version);
  report(InstallReport::Step::Finished);
  return {};
}

}  // namespace brumo_vpm::environment::package_installer
