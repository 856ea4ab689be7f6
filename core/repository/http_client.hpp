#pragma once
// The package manager's only way onto the network: plain GETs for package
// archives and conditional GETs with an entity tag for repository documents.
// Callers hold the client as an optional value; without one they work offline.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/io_error.hpp"

namespace brumo_vpm::repository {

// Request headers in the order they are sent. Repository settings and cache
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

struct NotModified {};

struct EtagResponse {
  std::unique_ptr<BodyReader> body;
  std::optional<std::string> etag;
};

using EtagResult = std::variant<NotModified, EtagResponse>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // GET with the headers in order. A status from 400 to 599 is an error of kind
  // NotFound naming the status; so is a header that HTTP does not allow (nothing
  // is sent then).
  virtual base::IoResult<std::unique_ptr<BodyReader>> get(std::string_view url,
                                                          const HeaderList& headers) const = 0;

  // GET with "If-None-Match: <etag>" after the headers when a tag is given. A 304
  // answers NotModified only when a tag was sent. The response's tag is its first
  // "Etag" header when every byte is TAB or printable ASCII.
  virtual base::IoResult<EtagResult> get_with_etag(std::string_view url, const HeaderList& headers,
                                                   const std::optional<std::string>& etag) const = 0;
};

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

}  // namespace brumo_vpm::repository
