#include "app/templates/unitypackage.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "app/templates/template_file.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"
#include "core/records/ordered_map.hpp"
#include "core/tar/gzip.hpp"
#include "core/tar/gzip_read_ahead.hpp"
#include "core/tar/tar_reader.hpp"

namespace quelb::templates {

namespace fs = std::filesystem;
namespace io = brumo_vpm::io;
namespace tar = brumo_vpm::tar;

namespace {

constexpr std::string_view kTempDirPrefix = ".temp-dir.";

enum class MemberKind { Asset, Meta, Pathname };

struct AssetMember {
  std::string guid;
  MemberKind kind;
};

struct UnityPackageAsset {
  std::string meta;
  std::string pathname;
  bool has_asset = false;
  // Its pathname lies outside Assets and Packages: nothing of it is placed.
  bool skipped = false;
};

bool is_guid(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The member's path with "/" and "\" as separators, empty and "." parts
// dropped and ".." taking away the part before it: only "<guid>/asset",
// "<guid>/asset.meta" and "<guid>/pathname" are members of an asset.
std::optional<AssetMember> classify(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    const std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.size() != 2 || !is_guid(parts[0])) return std::nullopt;
  MemberKind kind;
  if (parts[1] == "asset") {
    kind = MemberKind::Asset;
  } else if (parts[1] == "asset.meta") {
    kind = MemberKind::Meta;
  } else if (parts[1] == "pathname") {
    kind = MemberKind::Pathname;
  } else {
    return std::nullopt;
  }
  return AssetMember{std::string(parts[0]), kind};
}

bool has_banned_char(std::string_view text) {
  return text.find_first_of(std::string_view("\0\"*:<>?|", 8)) != std::string_view::npos;
}

// An empty, "." or ".." part between separators ("/" and "\" alike): such a
// path could name the folder it starts from or a place above it.
bool has_traversal_part(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_separator(text[i])) continue;
    const std::string_view part = text.substr(start, i - start);
    if (part.empty() || part == "." || part == "..") return true;
    start = i + 1;
  }
  return false;
}

base::IoError invalid_data(std::string message) {
  return base::IoError(base::IoErrorKind::InvalidData, std::move(message));
}

// The member's whole content, refused before reading when it is over `limit`.
base::IoResult<std::string> read_small_member(tar::TarReader& reader, std::uint64_t limit, std::string_view what,
                                              std::string_view guid) {
  if (reader.remaining() > limit) return std::unexpected(invalid_data(fmt::format("{} too large for {}", what, guid)));
  std::string out(static_cast<std::size_t>(reader.remaining()), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    auto got = reader.read(reinterpret_cast<std::uint8_t*>(out.data() + done), out.size() - done);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return base::io_error(base::IoErrorKind::UnexpectedEof, "unexpected end of file");
    done += *got;
  }
  return out;
}

// check_pathname without its warning.
base::IoResult<std::optional<std::string>> checked_pathname(std::string_view text, std::string_view guid) {
  if (!base::unicode::is_valid_utf8(text))
    return std::unexpected(invalid_data(fmt::format("non-utf8 pathname for {}", guid)));
  if (has_banned_char(text))
    return std::unexpected(invalid_data(fmt::format("bad pathname for {} (banned chars)", guid)));
  const std::string_view first_line = text.substr(0, std::min(text.find('\n'), text.size()));
  // The line kept is checked too: "Assets/\n.." passes as a whole but keeps "Assets/".
  if (has_traversal_part(text) || has_traversal_part(first_line)) {
    return std::unexpected(invalid_data(fmt::format("bad pathname for {} (possible path traversal)", guid)));
  }
  if (!text.starts_with("Assets/") && !text.starts_with("Packages/")) return std::nullopt;
  return std::string(first_line);
}

void warn_outside(std::string_view guid, std::string_view text) {
  base::log_warn(kLogTarget, "asset is not under Assets or Packages: {}: {}", guid, text);
}

}  // namespace

base::IoResult<std::optional<std::string>> check_pathname(std::string_view text, std::string_view guid) {
  auto checked = checked_pathname(text, guid);
  if (checked && !*checked) warn_outside(guid, text);
  return checked;
}

namespace {

using Assets = brumo_vpm::records::OrderedMap<UnityPackageAsset>;

class Extraction {
 public:
  Extraction(const io::EnvironmentIo& project, fs::path temp, const UnityPackageLimits& limits)
      : project_(project), temp_(std::move(temp)), limits_(limits) {}

  // Asset contents are copied through a buffer of `size` bytes instead of the
  // tar reader's 8 KiB.
  void copy_through(std::size_t size) { copy_buffer_.resize(size); }

  // Reads `archive`, the tar archive (already decompressed).
  base::IoResult<void> read_archive(brumo_vpm::zip::ByteSource& archive) {
    tar::TarReader reader(archive);
    for (;;) {
      auto member = reader.next();
      if (!member) return std::unexpected(std::move(member.error()));
      if (*member == nullptr) return {};
      if (auto bounded = check_expansion(**member); !bounded) return bounded;
      auto asset_member = classify((*member)->path);
      if (!asset_member) continue;
      // Unity writes its members as plain files. A link among them is never
      // made, and placing it as a file would give the asset content it never
      // had: the package is refused.
      if (!(*member)->is_regular_file()) {
        return std::unexpected(invalid_data(fmt::format("member of {} is not a regular file: {}", asset_member->guid,
                                                        base::unicode::utf8_lossy((*member)->path))));
      }
      if (auto handled = handle(reader, *asset_member); !handled) return handled;
    }
  }

  // Forgets what was read and empties the temporary folder, to read the
  // archive again from the same start.
  base::IoResult<void> start_over() {
    assets_ = Assets();
    warnings_.clear();
    held_ = 0;
    expanded_ = 0;
    if (auto removed = project_.remove_dir_all(temp_); !removed) return removed;
    return project_.create_dir(temp_);
  }

  // The warnings of the assets left out, as they were read. They wait for the
  // archive's last read, since a read that is started over repeats them.
  void log_warnings() const {
    for (const auto& [guid, text] : warnings_) warn_outside(guid, text);
  }

  base::IoResult<void> check() const {
    for (const auto& [guid, asset] : assets_) {
      if (asset.skipped) continue;
      if (asset.pathname.empty()) return std::unexpected(invalid_data(fmt::format("no pathname for {}", guid)));
      if (asset.meta.empty()) {
        return std::unexpected(invalid_data(fmt::format("no metadata for {} ({})", asset.pathname, guid)));
      }
    }
    return {};
  }

  base::IoResult<void> place() const {
    // Folders made or found by create_dir_all while placing, with their
    // parents: nothing the placing does turns a folder into something else (a
    // rename or a write onto one fails), so asking again would change nothing.
    std::unordered_set<std::string> folders;
    const auto make_folder = [&](const fs::path& folder) -> base::IoResult<void> {
      if (folders.contains(folder.native())) return {};
      if (auto made = project_.create_dir_all(folder); !made) return made;
      for (fs::path known = folder; !known.empty() && folders.insert(known.native()).second;
           known = known.parent_path()) {
      }
      return {};
    };
    for (const auto& [guid, asset] : assets_) {
      if (asset.skipped) continue;
      const fs::path destination = base::paths::from_utf8(asset.pathname);
      fs::path meta_destination = destination;
      meta_destination += ".meta";
      if (asset.has_asset) {
        if (destination.has_parent_path()) {
          if (auto made = make_folder(destination.parent_path()); !made) return made;
        }
        if (auto moved = project_.rename(temp_ / guid, destination); !moved) return moved;
      } else {
        if (auto made = make_folder(destination); !made) return made;
      }
      if (auto written = project_.write_unsynced(meta_destination, asset.meta); !written) return written;
    }
    return {};
  }

 private:
  base::IoResult<void> handle(tar::TarReader& reader, const AssetMember& member) {
    const std::string& guid = member.guid;
    UnityPackageAsset* asset = assets_.find(guid);
    if (asset == nullptr) {
      assets_.insert_or_assign(guid, UnityPackageAsset{});
      asset = assets_.find(guid);
    }
    switch (member.kind) {
      case MemberKind::Asset: {
        if (asset->has_asset) return std::unexpected(invalid_data(fmt::format("duplicate asset for {}", guid)));
        if (reader.remaining() > limits_.max_asset) {
          return std::unexpected(invalid_data(fmt::format("asset too large for {} ({} bytes, at most {})", guid,
                                                          reader.remaining(), limits_.max_asset)));
        }
        if (auto copied = copy_asset(reader, temp_ / guid); !copied) return copied;
        asset->has_asset = true;
        return {};
      }
      case MemberKind::Meta: {
        if (!asset->meta.empty())
          return std::unexpected(invalid_data(fmt::format("duplicate asset.meta for {}", guid)));
        auto meta = read_held(reader, limits_.max_meta, "asset.meta", guid);
        if (!meta) return std::unexpected(std::move(meta.error()));
        asset->meta = std::move(*meta);
        return {};
      }
      case MemberKind::Pathname: {
        if (!asset->pathname.empty() || asset->skipped) {
          return std::unexpected(invalid_data(fmt::format("duplicate pathname for {}", guid)));
        }
        auto text = read_held(reader, limits_.max_pathname, "pathname", guid);
        if (!text) return std::unexpected(std::move(text.error()));
        auto pathname = checked_pathname(*text, guid);
        if (!pathname) return std::unexpected(std::move(pathname.error()));
        if (*pathname) {
          asset->pathname = std::move(**pathname);
        } else {
          warnings_.emplace_back(guid, std::move(*text));
          asset->skipped = true;
        }
        return {};
      }
    }
    return {};
  }

  // Every member counts, those left out too: reading past them costs time.
  base::IoResult<void> check_expansion(const tar::TarMember& member) {
    if (member.is_sparse()) {
      return std::unexpected(
          invalid_data(fmt::format("sparse archive member refused: {}", base::unicode::utf8_lossy(member.path))));
    }
    const std::uint64_t left = limits_.max_total - std::min(expanded_, limits_.max_total);
    if (left < tar::kBlockSize || member.size > left - tar::kBlockSize) {
      return std::unexpected(
          invalid_data(fmt::format("package too large: it expands to more than {} bytes", limits_.max_total)));
    }
    expanded_ += tar::kBlockSize + member.size;
    return {};
  }

  base::IoResult<std::string> read_held(tar::TarReader& reader, std::uint64_t limit, std::string_view what,
                                        std::string_view guid) {
    if (reader.remaining() > limits_.max_held - std::min(held_, limits_.max_held)) {
      return std::unexpected(invalid_data(fmt::format("{} too large for {}", what, guid)));
    }
    auto bytes = read_small_member(reader, limit, what, guid);
    if (bytes) held_ += bytes->size();
    return bytes;
  }

  base::IoResult<void> copy_asset(tar::TarReader& reader, const fs::path& target) {
    auto file = project_.create(target);
    if (!file) return std::unexpected(std::move(file.error()));
    if (copy_buffer_.empty()) return reader.copy_rest_to(**file);
    return reader.copy_rest_to(**file, copy_buffer_);
  }

  const io::EnvironmentIo& project_;
  fs::path temp_;
  const UnityPackageLimits& limits_;
  Assets assets_;
  // Of the assets left out: the GUID and the pathname's text.
  std::vector<std::pair<std::string, std::string>> warnings_;
  std::vector<std::uint8_t> copy_buffer_;
  std::uint64_t held_ = 0;
  // Header blocks and declared contents of the members so far.
  std::uint64_t expanded_ = 0;
};

}  // namespace

base::IoResult<fs::path> create_temp_dir(const io::EnvironmentIo& io, const fs::path& parent) {
  for (;;) {
    auto name = base::uuid_v4_hex();
    if (!name) return std::unexpected(std::move(name.error()));
    fs::path folder = parent / fmt::format("{}{}", kTempDirPrefix, *name);
    auto created = io.create_dir(folder);
    if (created) return folder;
    if (created.error().kind() != base::IoErrorKind::AlreadyExists) return std::unexpected(std::move(created.error()));
  }
}

namespace {

// The import around `read`, which reads the archive into an Extraction.
template <class Read>
base::IoResult<void> import_package(const io::EnvironmentIo& project, const UnityPackageLimits& limits, Read&& read) {
  (void)project.create_dir("Library");
  auto temp = create_temp_dir(project, "Library");
  if (!temp) return std::unexpected(std::move(temp.error()));

  Extraction extraction(project, *temp, limits);
  base::IoResult<void> outcome = read(extraction);
  extraction.log_warnings();
  if (outcome) outcome = extraction.check();
  if (outcome) outcome = extraction.place();

  auto removed = project.remove_dir_all(*temp);
  if (!outcome) return outcome;
  return removed;
}

base::IoResult<void> read_through_zlib(Extraction& extraction, brumo_vpm::zip::ByteSource& package) {
  tar::GzipDecoder decoder(package);
  return extraction.read_archive(decoder);
}

// Contents come in pieces of this size from the read-ahead decoder, and are
// written so: a few calls per asset instead of one per 8 KiB.
constexpr std::size_t kReadAheadCopy = std::size_t{256} << 10;

}  // namespace

base::IoResult<void> extract_unity_package(const io::EnvironmentIo& project, brumo_vpm::zip::ByteSource& package,
                                           const UnityPackageLimits& limits) {
  return import_package(project, limits,
                        [&](Extraction& extraction) { return read_through_zlib(extraction, package); });
}

base::IoResult<void> extract_unity_package(const io::EnvironmentIo& project, tar::RewindableSource& package,
                                           const UnityPackageLimits& limits) {
  return import_package(project, limits, [&](Extraction& extraction) -> base::IoResult<void> {
    {
      tar::GzipReadAhead decoder(package);
      extraction.copy_through(kReadAheadCopy);
      auto read = extraction.read_archive(decoder);
      if (read || !decoder.gave_up()) return read;
    }
    // Damage, a second gzip member or the like: read it all again as zlib
    // gives it, for zlib's outcome.
    if (auto emptied = extraction.start_over(); !emptied) return emptied;
    if (auto rewound = package.rewind(); !rewound) return rewound;
    extraction.copy_through(0);
    return read_through_zlib(extraction, package);
  });
}

}  // namespace quelb::templates
