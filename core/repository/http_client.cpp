/*
 * Helpers around HTTP exchanges: collecting a streamed body into a string under a size limit,
 * judging header names and values character by character, and picking the entity tag out of
 * response headers.
 */
#include "core/repository/http_client.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace brumo_vpm::repository {

base::IoResult<std::string> read_body(BodyReader& body, std::size_t limit) {
  std::string content;
  char buffer[65536];
  for (;;) {
    auto n = body.read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    // Content never exceeds the limit, so the subtraction cannot wrap, as adding the sizes could.
    // With limit 10 and 8 bytes held, 2 more pass and 3 are refused.
    if (*n > limit - content.size()) {
      return base::io_error(base::IoErrorKind::InvalidData,
                            fmt::format("response body is larger than {} bytes", limit));
    }
    content.append(buffer, *n);
  }
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20 without this
    // cast.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

std::optional<std::string> etag_of(const HeaderList& response_headers) {
  for (const auto& [name, value] : response_headers) {
    bool is_etag = name.size() == 4 && std::equal(name.begin(), name.end(), "etag", [](char a, char b) {
                     return std::tolower(static_cast<unsigned char>(a)) == b;
                   });
    if (!is_etag) continue;
    bool visible = std::all_of(value.begin(), value.end(), [](char c) {
      auto byte = static_cast<unsigned char>(c);
      return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
    // The first Etag decides: a bad byte there gives no tag, and later ones are not tried.
    if (!visible) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace brumo_vpm::repository
