#include "core/http/http_client.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/text_escape.hpp"
#include "base/unicode.hpp"

namespace brumo_vpm::http {
namespace {

using base::unicode::equals_ignoring_ascii_case;

base::IoError larger_than(std::uint64_t limit) {
  return base::IoError(base::IoErrorKind::InvalidData, fmt::format("response body is larger than {} bytes", limit));
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
  std::optional<std::uint64_t> length;
  for (const auto& [key, value] : headers) {
    if (!equals_ignoring_ascii_case(key, "content-length")) continue;
    std::uint64_t parsed = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    if (length && *length != parsed) return std::nullopt;
    length = parsed;
  }
  return length;
}

base::IoResult<Response> HttpClient::get_response(std::string_view url, const HeaderList& headers,
                                                  std::stop_token stop) const {
  Request plain;
  plain.url = url;
  plain.headers = headers;
  plain.stop = std::move(stop);
  auto response = request(plain);
  if (!response) return std::unexpected(std::move(response.error()));
  return reject_error_status(std::move(*response));
}

base::IoResult<std::unique_ptr<BodyReader>> HttpClient::get(std::string_view url, const HeaderList& headers) const {
  auto response = get_response(url, headers);
  if (!response) return std::unexpected(std::move(response.error()));
  return std::move(response->body);
}

base::IoResult<EtagResult> HttpClient::get_with_etag(std::string_view url, const HeaderList& headers,
                                                     const std::optional<std::string>& etag) const {
  Request conditional;
  conditional.url = url;
  conditional.headers = headers;
  conditional.if_none_match = etag;
  auto response = request(conditional);
  if (!response) return std::unexpected(std::move(response.error()));
  auto checked = reject_error_status(std::move(*response));
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (etag && checked->status == 304) return EtagResult(NotModified{});
  return EtagResult(EtagResponse{std::move(checked->body), etag_of(checked->headers)});
}

base::IoResult<Response> reject_error_status(Response response) {
  if (response.status < 400 || response.status > 599) return response;
  // The reason phrase is the server's text and goes into logs.
  return base::io_error(base::IoErrorKind::NotFound,
                        fmt::format("HTTP status {}{}{} for {}", response.status, response.reason.empty() ? "" : " ",
                                    base::escaped(response.reason), response.url));
}

base::IoResult<std::uint64_t> stream_body(BodyReader& body, std::uint64_t limit, const BodySink& sink,
                                          std::optional<base::IoError> too_large) {
  std::uint64_t total = 0;
  char buffer[65536];
  for (;;) {
    auto n = body.read(buffer, sizeof buffer);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return total;
    if (*n > limit - total) return std::unexpected(too_large ? std::move(*too_large) : larger_than(limit));
    total += *n;
    auto taken = sink(std::string_view(buffer, *n));
    if (!taken) return std::unexpected(std::move(taken.error()));
  }
}

base::IoResult<std::uint64_t> stream_body(Response& response, std::uint64_t limit, const BodySink& sink,
                                          std::optional<base::IoError> too_large) {
  auto declared = response.content_length();
  if (declared && *declared > limit) return std::unexpected(too_large ? std::move(*too_large) : larger_than(limit));
  if (!response.body) return base::io_error(base::IoErrorKind::Other, "the response body was already taken");
  return stream_body(*response.body, limit, sink, std::move(too_large));
}

base::IoResult<std::string> read_body(BodyReader& body, std::size_t limit) {
  std::string content;
  auto read = stream_body(body, limit, [&](std::string_view bytes) -> base::IoResult<void> {
    content.append(bytes);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return content;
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
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

std::optional<std::string> etag_of(const HeaderList& response_headers) {
  for (const auto& [name, value] : response_headers) {
    if (!equals_ignoring_ascii_case(name, "etag")) continue;
    bool visible = std::all_of(value.begin(), value.end(), [](char c) {
      auto byte = static_cast<unsigned char>(c);
      return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
    if (!visible) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace brumo_vpm::http
