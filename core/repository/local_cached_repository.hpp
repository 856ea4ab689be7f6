#pragma once
// The cache file of one downloaded repository under "Repos": the document, the
// request headers sent with every download of it, and the entity tag of the
// last download (inside the "brumo" extension object).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/headers.hpp"
#include "core/records/ordered_map.hpp"
#include "core/repository/remote_repository.hpp"

namespace brumo_vpm::repository {

struct LocalCachedRepository {
  RemoteRepository repo;
  records::HeaderMap headers;
  // nullopt: no "brumo" object. An empty tag is kept as such and sent as such.
  std::optional<std::string> etag;

  // The record at the reader's position (an object, or the array form
  // [repo, headers, brumo]). `buffer` is the text the reader reads; the
  // document keeps a share of it.
  static json::Result<LocalCachedRepository> deserialize(json::Reader& reader,
                                                         std::shared_ptr<const std::string> buffer);
  // Whole text; a leading byte-order mark must already be gone. `part_bytes`
  // as for RemoteRepository::read.
  static json::Result<LocalCachedRepository> deserialize(std::string text,
                                                         std::size_t part_bytes = RemoteRepository::kPartBytes);

  // "headers" only when there are some; "brumo" only with a tag ({} for an
  // empty one). Fails only when the kept document cannot be rebuilt.
  base::IoResult<void> serialize(json::Writer& writer) const;
  // In the core's file layout (two spaces, CR LF, no final line break).
  base::IoResult<std::string> to_file_text() const;

  // A parse failure is InvalidData "syntax error loading <path>: <error>".
  // With Absence::Allowed a missing or blank file (only NUL and space bytes)
  // gives nullopt; with Absence::Error a missing file is the open error and a
  // blank one fails to parse.
  enum class Absence { Allowed, Error };
  static base::IoResult<std::optional<LocalCachedRepository>> load(
      const io::EnvironmentIo& io, const std::filesystem::path& path, Absence absence = Absence::Allowed,
      std::size_t part_bytes = RemoteRepository::kPartBytes);
};

}  // namespace brumo_vpm::repository
