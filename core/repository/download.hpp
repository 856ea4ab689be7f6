#pragma once
// Fetching a repository document: the conditional request with the remembered
// entity tag and the handling of its answer up to the document's bytes. Reading
// those bytes as a repository is the document model's business.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/http/http_client.hpp"

namespace brumo_vpm::repository {

// No repository document comes near this; a larger body is refused instead of
// filling memory.
inline constexpr std::size_t kMaxRepositoryBody = std::size_t{256} << 20;

struct DownloadedDocument {
  // The body without a leading UTF-8 byte-order mark.
  std::string bytes;
  // As the server sent it (see etag_of), for the next conditional request.
  std::optional<std::string> etag;
};

using DocumentDownload = std::variant<http::NotModified, DownloadedDocument>;

// A conditional GET with `etag`; NotModified only when a tag was sent and the
// server answered 304. Errors of the client pass through unchanged; a body
// beyond `limit` bytes is an error of kind InvalidData.
base::IoResult<DocumentDownload> download_document_with_etag(const http::HttpClient& client, std::string_view url,
                                                             const http::HeaderList& headers,
                                                             const std::optional<std::string>& etag,
                                                             std::size_t limit = kMaxRepositoryBody);

// Unconditional: never NotModified.
base::IoResult<DownloadedDocument> download_document(const http::HttpClient& client, std::string_view url,
                                                     const http::HeaderList& headers,
                                                     std::size_t limit = kMaxRepositoryBody);

// Drops a leading EF BB BF; no other mark is recognised.
std::string_view strip_utf8_bom(std::string_view bytes);

}  // namespace brumo_vpm::repository
