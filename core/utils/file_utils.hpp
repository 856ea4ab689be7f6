#pragma once
// Stateless helpers over EnvironmentIo: reading a whole file, blank-file test,
// lexical path clean-up, a bounded folder walk and a writer that hashes what it
// writes.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/io_error.hpp"
#include "base/tasks.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::utils {

// From the file's current position to its end.
base::IoResult<std::string> read_to_end(io::File& file);

// True for no bytes or only 0x00 and 0x20 bytes.
bool is_nul_or_space_only(std::string_view bytes);

// Lexical: "." dropped, ".." removes the previous component and never climbs
// above the root (leading ".." of a relative path vanish), separators become the
// platform's. Links are not resolved.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Whether `inner` is `outer` or lies below it, once the links of both are
// resolved as far as they exist (the rest is cleaned up lexically). For
// refusing a copy into its own source, which would find its own output.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

struct WalkItem {
  // The start path joined with the names below it.
  std::filesystem::path path;
  io::DirEntry entry;
};

// Every entry below a folder, files and folders alike, each exactly once; the
// start folder itself is not an item. Links are reported but not descended into.
// Unreadable folders are logged at Warn and skipped, so the walk never fails. At
// most kMaxOpenListings folder listings are open at any time, however wide or
// deep the tree, so a large tree cannot run out of file handles.
class WalkDir {
 public:
  static constexpr std::size_t kMaxOpenListings = 16;

  WalkDir(const io::EnvironmentIo& io, std::filesystem::path start);
  // nullopt once the whole tree has been listed.
  std::optional<WalkItem> next();

 private:
  struct Listing {
    std::filesystem::path folder;
    std::unique_ptr<io::ReadDir> entries;
  };
  const io::EnvironmentIo& io_;
  std::vector<std::filesystem::path> pending_;  // folders not yet opened
  std::vector<Listing> open_;
};

inline WalkDir walk_dir(const io::EnvironmentIo& io, std::filesystem::path start) {
  return WalkDir(io, std::move(start));
}

// The same walk run on a pool: up to `max_open` folders are listed at once (the
// calling thread included), and `on_item` is called from those threads, each
// entry the moment it is read, in no particular order. Returns when the whole
// tree has been listed, or early when `stop` is requested.
void walk_dir_parallel(base::tasks::ThreadPool& pool, const io::EnvironmentIo& io, std::filesystem::path start,
                       const std::function<void(WalkItem)>& on_item, std::size_t max_open = WalkDir::kMaxOpenListings,
                       std::stop_token stop = {});

// Hashes exactly the bytes the inner file accepted, so the digest matches what
// reached the disk even when writes are partial.
class Sha256Writer {
 public:
  explicit Sha256Writer(std::unique_ptr<io::File> inner) : inner_(std::move(inner)) {}

  base::IoResult<std::size_t> write(std::string_view bytes);
  base::IoResult<void> write_all(std::string_view bytes);
  base::IoResult<void> flush() { return inner_->flush(); }
  // The inner file and the SHA-256 of every accepted byte, in order.
  std::pair<std::unique_ptr<io::File>, base::Sha256::Digest> finalize() &&;

 private:
  std::unique_ptr<io::File> inner_;
  base::Sha256 hash_;
};

}  // namespace brumo_vpm::utils
