/*
 * Copies a folder tree with a queue of source and target folder pairs instead of recursion, so a
 * deep tree costs queue entries rather than stack. Each folder is listed through one file access
 * and recreated through the other, its files are streamed at once, and its subfolders join the
 * back of the queue. One buffer serves every file in turn.
 */
#include "core/utils/copy_recursive.hpp"

#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "core/utils/file_utils.hpp"

namespace brumo_vpm::utils {

namespace fs = std::filesystem;
using base::IoErrorKind;
using base::IoResult;

namespace {

constexpr std::size_t kCopyChunk = std::size_t{64} << 10;

// The buffer must not be empty, because a read of 0 bytes is taken as the end of the file.
IoResult<void> copy_file(const io::EnvironmentIo& from, const fs::path& source, const io::EnvironmentIo& to,
                         const fs::path& destination, std::vector<char>& buffer) {
  auto in = from.open(source);
  if (!in) return std::unexpected(in.error());
  auto out = to.create_new(destination);
  if (!out) return std::unexpected(out.error());
  for (;;) {
    auto n = (*in)->read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // A read may fill only part of the buffer, so just the first *n bytes are valid. With full
    // reads, a 70000-byte file goes out as 65536 and then 4464 bytes.
    if (auto r = (*out)->write_all({buffer.data(), *n}); !r) return r;
  }
  if (auto r = (*out)->flush(); !r) return r;
  return (*out)->close();
}

}  // namespace

IoResult<void> copy_recursive(const io::EnvironmentIo& from, const fs::path& source, const io::EnvironmentIo& to,
                              const fs::path& destination) {
  // The two file accesses may resolve the same relative path differently, so containment is judged
  // on the resolved paths; the walk itself uses the paths as given.
  auto source_full = from.resolve(source);
  if (!source_full) return std::unexpected(source_full.error());
  auto destination_full = to.resolve(destination);
  if (!destination_full) return std::unexpected(destination_full.error());
  if (lies_within(*destination_full, *source_full)) {
    return base::io_error(IoErrorKind::InvalidInput, fmt::format("cannot copy {} into itself: {} lies inside it",
                                                                 base::paths::to_utf8_lossy(*source_full),
                                                                 base::paths::to_utf8_lossy(*destination_full)));
  }

  std::vector<char> buffer(kCopyChunk);
  std::deque<std::pair<fs::path, fs::path>> queue;
  queue.emplace_back(source, destination);
  while (!queue.empty()) {
    // Moved out before pop_front destroys the element, so both paths stay usable while subfolders
    // are queued below.
    auto [folder, target] = std::move(queue.front());
    queue.pop_front();
    auto listing = from.read_dir(folder);
    if (!listing) return std::unexpected(listing.error());
    // Made only once the listing has opened, so an unreadable folder leaves no empty target, while
    // an empty one is still created.
    if (auto r = to.create_dir_all(target); !r) return r;
    while (auto next = (*listing)->next()) {
      if (!*next) return std::unexpected(next->error());
      const auto& entry = **next;
      auto type = entry.file_type();
      if (!type) return std::unexpected(type.error());
      const fs::path child = folder / entry.file_name();
      const fs::path target_child = target / entry.file_name();
      if (type->is_file) {
        if (auto r = copy_file(from, child, to, target_child, buffer); !r) return r;
      } else if (type->is_dir) {
        queue.emplace_back(child, target_child);
      }
    }
  }
  return {};
}

}  // namespace brumo_vpm::utils
