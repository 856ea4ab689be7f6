#include "core/utils/extract_zip.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "base/tasks.hpp"

namespace brumo_vpm::utils {

namespace fs = std::filesystem;
using base::IoError;
using base::IoErrorKind;
using base::IoResult;

namespace {

IoResult<void> aborted() { return std::unexpected(aborted_error()); }

// One entry that passed the name checks.
struct Planned {
  const zip::ZipEntry* entry;
  std::string relative;  // below the destination, "/"-separated; empty for the destination itself
  fs::path path;
  bool folder;
};

// The normal parts of a safe name joined with "/": "./a\b" gives "a/b".
std::string relative_of(std::string_view name) {
  std::string out;
  for (const auto& part : base::paths::windows::components(name)) {
    if (part.kind != base::paths::ComponentKind::Normal) continue;
    if (!out.empty()) out += '/';
    out += part.text;
  }
  return out;
}

// The entries to write, in order, up to the first one whose name is refused;
// that one's error is returned beside them.
std::pair<std::vector<Planned>, std::optional<IoError>> plan_entries(const zip::ZipArchive& archive,
                                                                     const fs::path& destination) {
  std::vector<Planned> plan;
  plan.reserve(archive.entries().size());
  for (const auto& entry : archive.entries()) {
    if (!entry.name) return {std::move(plan), IoError(IoErrorKind::InvalidData, "path in zip file is not utf8")};
    const std::string& name = *entry.name;
    if (name.find('\0') != std::string::npos) {
      return {std::move(plan), IoError(IoErrorKind::InvalidData, "path in zip file contains a NUL character")};
    }
    if (!is_safe_relative_path(name)) {
      return {std::move(plan),
              IoError(IoErrorKind::InvalidData, fmt::format("directory traversal detected: {}", name))};
    }
    const bool folder = !name.empty() && name.back() == '/';
    std::string relative = relative_of(name);
    if (!folder && relative.empty()) {
      return {std::move(plan),
              IoError(IoErrorKind::InvalidData, fmt::format("path in zip file names no file: {}", name))};
    }
    fs::path path = relative.empty() ? destination : destination / fs::path(relative);
    plan.push_back({&entry, std::move(relative), std::move(path), folder});
  }
  return {std::move(plan), std::nullopt};
}

// Whether writing the entries in any order gives what writing them in order
// gives: no name twice and no file where another entry needs a folder.
bool order_free(const std::vector<Planned>& plan) {
  std::unordered_set<std::string_view> files;
  std::unordered_set<std::string_view> folders;
  for (const auto& p : plan) {
    const std::string_view relative = p.relative;
    if (p.folder) {
      folders.insert(relative);
    } else if (!files.insert(relative).second) {
      return false;
    }
    for (auto slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
      folders.insert(relative.substr(0, slash));
    }
  }
  for (auto file : files) {
    if (folders.contains(file)) return false;
  }
  return true;
}

// Creates the file when the first bytes arrive, or at the end for an empty
// entry, so that an entry whose data cannot even be opened leaves no file.
// A stop is noticed at each write, so that one huge entry cannot hold it off.
class FileSink final : public zip::ByteSink {
 public:
  FileSink(const io::EnvironmentIo& io, const fs::path& path, bool make_parent, std::stop_token stop)
      : io_(io), path_(path), make_parent_(make_parent), stop_(std::move(stop)) {}

  IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    if (stop_.stop_requested()) return aborted();
    if (!file_) {
      if (auto r = open(); !r) return r;
    }
    return file_->write_all({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }

  IoResult<void> finish() {
    if (!file_) {
      if (auto r = open(); !r) return r;
    }
    if (auto r = file_->flush(); !r) return r;
    return file_->close();
  }

 private:
  IoResult<void> open() {
    if (make_parent_) {
      if (auto r = io_.create_dir_all(path_.parent_path()); !r) return r;
    }
    auto file = io_.create(path_);
    if (!file) return std::unexpected(file.error());
    file_ = std::move(*file);
    return {};
  }

  const io::EnvironmentIo& io_;
  const fs::path& path_;
  bool make_parent_;
  std::stop_token stop_;
  std::unique_ptr<io::File> file_;
};

enum class Parent { Create, Exists };

IoResult<void> write_file(const zip::ZipArchive& archive, const Planned& p, const io::EnvironmentIo& io, Parent parent,
                          const std::stop_token& stop) {
  if (stop.stop_requested()) return aborted();
  FileSink sink(io, p.path, parent == Parent::Create, stop);
  if (auto r = archive.read_entry(*p.entry, sink); !r) return r;
  return sink.finish();
}

}  // namespace

IoError aborted_error() { return IoError(IoErrorKind::Interrupted, "Aborted"); }

bool is_safe_relative_path(std::string_view name) { return base::paths::windows::stays_below(name); }

IoResult<void> extract_zip(std::unique_ptr<zip::ZipSource> source, const io::EnvironmentIo& io,
                           const fs::path& destination, const ExtractOptions& options) {
  auto archive = zip::ZipArchive::open(std::move(source), options.limits);
  if (!archive) return std::unexpected(archive.error());
  return extract_zip(*archive, io, destination, options);
}

IoResult<void> extract_zip(const zip::ZipArchive& archive, const io::EnvironmentIo& io, const fs::path& destination,
                           const ExtractOptions& options) {
  auto [plan, refused] = plan_entries(archive, destination);

  if (options.max_in_flight <= 1 || !order_free(plan)) {
    for (const auto& p : plan) {
      auto r = p.folder ? io.create_dir_all(p.path) : write_file(archive, p, io, Parent::Create, options.stop);
      if (!r) return r;
    }
  } else {
    // Folders first, in order, so that the files can then be written in any
    // order; a folder that cannot be made ends the list there.
    std::unordered_set<std::string> made;
    std::vector<const Planned*> files;
    for (const auto& p : plan) {
      const fs::path folder = p.folder ? p.path : p.path.parent_path();
      if (made.insert(folder.native()).second) {
        if (auto r = io.create_dir_all(folder); !r) {
          refused = r.error();
          break;
        }
      }
      if (!p.folder) files.push_back(&p);
    }
    auto written = base::tasks::fan_out(
        base::tasks::shared_pool(), files.size(), {.max_in_flight = options.max_in_flight, .stop = options.stop},
        [&](std::size_t i) { return write_file(archive, *files[i], io, Parent::Exists, options.stop); });
    // Whatever a stop cut short is reported as the stop.
    if (!written) return options.stop.stop_requested() ? aborted() : IoResult<void>(std::unexpected(written.error()));
  }
  if (refused) return std::unexpected(std::move(*refused));
  return {};
}

}  // namespace brumo_vpm::utils
