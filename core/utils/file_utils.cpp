#include "core/utils/file_utils.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text_escape.hpp"

namespace brumo_vpm::utils {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "brumo_vpm::utils";
}

namespace {

// The bytes left between the current position and the end, when the file can
// tell; the position is left where it was.
std::optional<std::uint64_t> remaining_size(io::File& file) {
  auto here = file.seek(0, io::SeekFrom::Current);
  if (!here) return std::nullopt;
  auto end = file.seek(0, io::SeekFrom::End);
  auto back = file.seek(static_cast<std::int64_t>(*here), io::SeekFrom::Start);
  if (!end || !back || *back != *here || *end < *here) return std::nullopt;
  return *end - *here;
}

}  // namespace

base::IoResult<std::string> read_to_end(io::File& file) {
  // Callers often keep the text (repository caches hold theirs for as long as
  // the repository lives), so a buffer sized from the file avoids keeping up
  // to twice the bytes that growth by doubling would leave behind. The reads
  // fill the buffer as it grows: a file of many megabytes is not first
  // written over with zeros.
  std::string content;
  std::size_t room = 65536;
  if (auto hint = remaining_size(file); hint && *hint < (std::uint64_t{1} << 40)) {
    // One byte more than announced, so reaching the end needs no regrowth.
    room = static_cast<std::size_t>(*hint) + 1;
  }
  std::optional<base::IoError> failure;
  bool at_end = false;
  while (!at_end) {
    const std::size_t filled = content.size();
    content.resize_and_overwrite(filled + room, [&](char* data, std::size_t size) {
      std::size_t at = filled;
      while (at < size) {
        auto n = file.read(data + at, size - at);
        if (!n) {
          failure = std::move(n.error());
          at_end = true;
          break;
        }
        if (*n == 0) {
          at_end = true;
          break;
        }
        at += *n;
      }
      return at;
    });
    if (failure) return std::unexpected(std::move(*failure));
    room = std::max<std::size_t>(content.size(), 65536);
  }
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

namespace {

// The path with links resolved as far as it exists, the rest cleaned up
// lexically.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec) out = path.lexically_normal();
  return out;
}

}  // namespace

bool lies_within(const fs::path& inner, const fs::path& outer) {
  const fs::path in = resolved(inner);
  const fs::path out = resolved(outer);
  auto i = in.begin();
  for (auto o = out.begin(); o != out.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last part of a path with a trailing separator
    if (i == in.end() || *i != *o) return false;
  }
  return true;
}

std::optional<WalkItem> WalkDir::next() {
  for (;;) {
    if (open_.size() < kMaxOpenListings && !pending_.empty()) {
      fs::path folder = std::move(pending_.back());
      pending_.pop_back();
      auto entries = io_.read_dir(folder);
      if (!entries) {
        base::log_warn(kLogTarget, "error reading directory {}: {}", base::escaped(folder.string()),
                       base::escaped(entries.error().describe()));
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
      base::log_warn(kLogTarget, "error reading directory {}: {}", base::escaped(listing.folder.string()),
                     base::escaped(entry->error().describe()));
      open_.pop_back();
      continue;
    }
    fs::path path = listing.folder / (*entry)->file_name();
    // An entry whose type cannot be told is tried as a folder; listing it fails
    // harmlessly when it is not one.
    auto type = (*entry)->file_type();
    if (!type || type->is_dir) pending_.push_back(path);
    base::log_trace(kLogTarget, "yield: {}", base::escaped(path.string()));
    return WalkItem{std::move(path), std::move(**entry)};
  }
}

void walk_dir_parallel(base::tasks::ThreadPool& pool, const io::EnvironmentIo& io, fs::path start,
                       const std::function<void(WalkItem)>& on_item, std::size_t max_open, std::stop_token stop) {
  std::vector<fs::path> initial;
  initial.push_back(std::move(start));
  base::tasks::FanOutOptions options{.max_in_flight = std::max<std::size_t>(max_open, 1), .stop = std::move(stop)};
  // Each item holds one listing open while it runs, so the bound on items in
  // flight is the bound on open listings.
  auto walked = base::tasks::run_work_list(
      pool, std::move(initial), options,
      [&](fs::path&& folder, base::tasks::Spawner<fs::path>& spawner, const std::stop_token& token) {
        auto entries = io.read_dir(folder);
        if (!entries) {
          base::log_warn(kLogTarget, "error reading directory {}: {}", base::escaped(folder.string()),
                         base::escaped(entries.error().describe()));
          return;
        }
        while (!token.stop_requested()) {
          auto entry = (*entries)->next();
          if (!entry) return;
          if (!*entry) {
            base::log_warn(kLogTarget, "error reading directory {}: {}", base::escaped(folder.string()),
                           base::escaped(entry->error().describe()));
            return;
          }
          fs::path path = folder / (*entry)->file_name();
          auto type = (*entry)->file_type();
          if (!type || type->is_dir) spawner.spawn(path);
          base::log_trace(kLogTarget, "yield: {}", base::escaped(path.string()));
          on_item(WalkItem{std::move(path), std::move(**entry)});
        }
      });
  (void)walked;  // only a stop request ends it early; the caller asked for that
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
