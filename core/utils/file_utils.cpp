#include "core/utils/file_utils.hpp"

#include "base/log.hpp"
#include "base/paths.hpp"

namespace brumo_vpm::utils {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "brumo_vpm::utils";
}

base::IoResult<std::string> read_to_end(io::File& file) {
  std::string content;
  std::size_t filled = 0;
  for (;;) {
    if (content.size() - filled < 8192) content.resize(std::max<std::size_t>(content.size() * 2, filled + 65536));
    auto n = file.read(content.data() + filled, content.size() - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  content.resize(filled);
  return content;
}

bool is_nul_or_space_only(std::string_view bytes) {
  for (char c : bytes) {
    if (c != '\0' && c != ' ') return false;
  }
  return true;
}

fs::path normalize_path(const fs::path& path) {
  return base::paths::from_utf8(base::paths::native::normalize(base::paths::to_utf8_lossy(path)));
}

WalkDir::WalkDir(const io::EnvironmentIo& io, fs::path start) : io_(io) { pending_.push_back(std::move(start)); }

std::optional<WalkItem> WalkDir::next() {
  for (;;) {
    if (open_.size() < kMaxOpenListings && !pending_.empty()) {
      fs::path folder = std::move(pending_.back());
      pending_.pop_back();
      auto entries = io_.read_dir(folder);
      if (!entries) {
        base::log_warn(kLogTarget, "error reading directory {}: {}", folder.string(), entries.error().describe());
        continue;
      }
      open_.push_back(Listing{std::move(folder), std::move(*entries)});
      continue;
    }
    if (open_.empty()) return std::nullopt;

    Listing& listing = open_.back();
    auto entry = listing.entries->next();
    if (!entry) {
      open_.pop_back();
      continue;
    }
    if (!*entry) {
      base::log_warn(kLogTarget, "error reading directory {}: {}", listing.folder.string(),
                     entry->error().describe());
      open_.pop_back();
      continue;
    }
    fs::path path = listing.folder / (*entry)->file_name();
    // An entry whose type cannot be told is tried as a folder; listing it fails
    // harmlessly when it is not one.
    auto type = (*entry)->file_type();
    if (!type || type->is_dir) pending_.push_back(path);
    base::log_trace(kLogTarget, "yield: {}", path.string());
    return WalkItem{std::move(path), std::move(**entry)};
  }
}

base::IoResult<std::size_t> Sha256Writer::write(std::string_view bytes) {
  auto n = inner_->write(bytes);
  if (!n) return n;
  hash_.update(bytes.substr(0, *n));
  return n;
}

base::IoResult<void> Sha256Writer::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return base::io_error(base::IoErrorKind::Other, "failed to write whole buffer");
    bytes.remove_prefix(*n);
  }
  return {};
}

std::pair<std::unique_ptr<io::File>, base::Sha256::Digest> Sha256Writer::finalize() && {
  return {std::move(inner_), hash_.finish()};
}

}  // namespace brumo_vpm::utils
