#pragma once
// The program's only way onto the network. One call, `request`, sends a GET
// and answers the final response after redirects: its status, reason text,
// headers and a body that is read as it arrives. `get` and `get_with_etag` are
// the two forms the package manager uses (package archives, and repository
// documents with their entity tag); they turn a status from 400 to 599 into
// an error. Callers hold the client as an optional value; without one they
// work offline.
//
// Streaming a download to disk with a cap:
//
//   auto response = client.get_response(url, headers);        // status checked
//   if (!response) return ...;
//   auto file = io.create(temporary);
//   auto size = http::stream_body(*response, kMaxArchive,
//                                 [&](std::string_view bytes) { return (*file)->write_all(bytes); });

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/io_error.hpp"

namespace brumo_vpm::http {

// Headers in the order they are sent or arrived. Repository settings and cache
// files keep theirs as an order-preserving map and pass its entries here.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The body of a response as it arrives.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to `size` bytes; 0 once the body has ended. Dropping the reader before
  // the end cancels the transfer.
  virtual base::IoResult<std::size_t> read(char* buffer, std::size_t size) = 0;
};

struct Request {
  std::string url;
  // The caller's headers, in order. They belong to the origin of `url`: a
  // redirect to another origin goes without them (and without the URL's user
  // name and password).
  HeaderList headers;
  // Sent as "If-None-Match" after the headers, on every hop.
  std::optional<std::string> if_none_match;
  // A stop request ends the wait for the head or for body bytes with an error
  // of kind Interrupted and cancels the transfer.
  std::stop_token stop;
};

struct Response {
  int status = 0;
  std::string reason;  // as the server sent it; may be empty
  HeaderList headers;  // the final response's, in arrival order
  // The URL that answered (after redirects), without user name and password.
  std::string url;
  std::unique_ptr<BodyReader> body;

  // The first header of that name (any case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body's declared length: nullopt without a Content-Length header, or
  // when it is not a plain decimal number, or when several disagree.
  std::optional<std::uint64_t> content_length() const;
};

struct NotModified {};

struct EtagResponse {
  std::unique_ptr<BodyReader> body;
  std::optional<std::string> etag;
};

using EtagResult = std::variant<NotModified, EtagResponse>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // One GET, redirects followed within the client's rules. Every final status
  // is an answer, 404 and 500 included. Errors, all of kind NotFound: a header
  // name or value that HTTP does not allow (nothing is sent then), name
  // resolution, connection, TLS, time-out, and a redirect that is refused or
  // one too many. A stop request is an error of kind Interrupted.
  virtual base::IoResult<Response> request(const Request& request) const = 0;

  // `request`, then a status from 400 to 599 is an error (see reject_error_status).
  // A stop request ends the wait for the head, and the body's reads, at once.
  base::IoResult<Response> get_response(std::string_view url, const HeaderList& headers,
                                        std::stop_token stop = {}) const;
  base::IoResult<std::unique_ptr<BodyReader>> get(std::string_view url, const HeaderList& headers) const;

  // GET with "If-None-Match: <etag>" after the headers when a tag is given. A
  // 304 answers NotModified only when a tag was sent. The response's tag is
  // etag_of its headers.
  base::IoResult<EtagResult> get_with_etag(std::string_view url, const HeaderList& headers,
                                           const std::optional<std::string>& etag) const;
};

// A response with a status from 400 to 599 becomes an error of kind NotFound
// naming the status, the reason and the URL; any other passes through.
base::IoResult<Response> reject_error_status(Response response);

// Receives the body piece by piece; an error ends the transfer.
using BodySink = std::function<base::IoResult<void>(std::string_view bytes)>;

// Hands the whole body to `sink` as it arrives and answers its length. A body
// longer than `limit` fails with `too_large`, by default an error of kind
// InvalidData naming the limit, and the sink never gets more than `limit`
// bytes; with the response, a declared Content-Length above `limit` fails so
// before any byte is read.
base::IoResult<std::uint64_t> stream_body(BodyReader& body, std::uint64_t limit, const BodySink& sink,
                                          std::optional<base::IoError> too_large = std::nullopt);
base::IoResult<std::uint64_t> stream_body(Response& response, std::uint64_t limit, const BodySink& sink,
                                          std::optional<base::IoError> too_large = std::nullopt);

// Reads a body to its end. More than `limit` bytes is an error of kind
// InvalidData, so a hostile server cannot exhaust memory.
base::IoResult<std::string> read_body(BodyReader& body, std::size_t limit);

// True for an RFC 9110 token: one or more of A-Z a-z 0-9 !#$%&'*+-.^_`|~
bool is_header_name(std::string_view name);
// A field value as HTTP allows it: visible ASCII, blanks, tabs and bytes from
// 0x80 up; no other control character (CR and LF would split the header line).
bool is_header_value(std::string_view value);

// The entity tag of a response: the first header named "Etag" (any case), taken
// only when each byte is TAB or from 0x20 to 0x7E.
std::optional<std::string> etag_of(const HeaderList& response_headers);

}  // namespace brumo_vpm::http
