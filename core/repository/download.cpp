/*
 * Fetches a repository document and hands back its bytes without a leading UTF-8 mark, together
 * with the entity tag. The conditional function does the work, passing client errors and
 * NotModified straight through; the plain one calls it with no tag and unwraps the answer.
 */
#include "core/repository/download.hpp"

namespace brumo_vpm::repository {

std::string_view strip_utf8_bom(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes;
}

base::IoResult<DocumentDownload> download_document_with_etag(const http::HttpClient& client, std::string_view url,
                                                             const http::HeaderList& headers,
                                                             const std::optional<std::string>& etag,
                                                             std::size_t limit) {
  auto response = client.get_with_etag(url, headers, etag);
  if (!response) return std::unexpected(response.error());
  if (std::holds_alternative<http::NotModified>(*response)) return DocumentDownload(http::NotModified{});
  auto& fetched = std::get<http::EtagResponse>(*response);
  // The limit counts the body as received, including the three bytes of a mark removed afterwards.
  auto body = http::read_body(*fetched.body, limit);
  if (!body) return std::unexpected(body.error());
  if (body->starts_with("\xEF\xBB\xBF")) body->erase(0, 3);
  return DocumentDownload(DownloadedDocument{std::move(*body), std::move(fetched.etag)});
}

base::IoResult<DownloadedDocument> download_document(const http::HttpClient& client, std::string_view url,
                                                     const http::HeaderList& headers, std::size_t limit) {
  auto result = download_document_with_etag(client, url, headers, std::nullopt, limit);
  if (!result) return std::unexpected(result.error());
  // std::get throws on NotModified; this relies on the client giving that answer only when a tag
  // was sent.
  return std::get<DownloadedDocument>(std::move(*result));
}

}  // namespace brumo_vpm::repository
