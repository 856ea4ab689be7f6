#pragma once
// One package repository: the document exactly as received, with a typed view
// (name, url, id, packages and their versions) that the rest of the system
// reads. The document is what goes back into the cache file, so keys the view
// does not know, manifests that cannot be read and the key order survive a
// download followed by a reload.
//
// The document is kept as its JSON text, not as a tree: repository documents
// run to megabytes and the whole package collection holds many of them, while
// the text is only needed again when a cache file is rewritten. The text is
// shared (never changed), so copying a repository is cheap; the two fill-in
// operations record their members beside it and are applied when the document
// is written.
//
// Reading is tolerant where it costs little: a version whose manifest cannot
// be read is left out with a warning. A document whose structure is wrong (a
// package entry that is not an object, a version key that is not a version) is
// refused as a whole.
//
// The view is read in one pass over the text. A member written twice counts
// with its last value in its first place, as in the kept document.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>

#include "base/io_error.hpp"
#include "core/http/http_client.hpp"
#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/headers.hpp"
#include "core/records/ordered_map.hpp"
#include "core/records/package_manifest.hpp"
#include "core/url/url.hpp"
#include "core/version/version.hpp"

namespace brumo_vpm::repository {

// One package's entry under "packages". The table is keyed by version: its
// order means nothing, and a version written twice (differing only in build
// metadata) keeps the key met first with the manifest met last.
struct RemotePackages {
  std::unordered_map<version::Version, records::PackageManifest> versions;

  friend bool operator==(const RemotePackages&, const RemotePackages&) = default;
};

struct ParsedRepository {
  std::optional<std::string> name;
  std::optional<url::Url> url;
  std::optional<std::string> id;                 // an empty id is an id
  records::OrderedMap<RemotePackages> packages;  // document order

  friend bool operator==(const ParsedRepository&, const ParsedRepository&) = default;
};

class RemoteRepository {
 public:
  // Reads the object at the reader's position. `buffer` is the text the reader
  // reads; the repository keeps a share of it instead of a copy. Errors carry
  // the path of the failing value.
  //
  // A document that fails only because an earlier occurrence of a repeated
  // member is malformed is read again with its repeated members collapsed,
  // when the caller allows it by passing `reader_spent`: the result is then
  // the repository, `*reader_spent` is set, and `reader` cannot go on (its
  // owner starts again and reads over this value).
  //
  // When more than twice `part_bytes` of text follow the start of "packages",
  // the packages are read in parts of about that size side by side on the
  // shared pool, with the same result, warnings and errors as reading them in
  // order. A `part_bytes` of 0 reads in one part.
  static constexpr std::size_t kPartBytes = 512 * 1024;
  static json::Result<RemoteRepository> read(json::Reader& reader, std::shared_ptr<const std::string> buffer,
                                             bool* reader_spent = nullptr, std::size_t part_bytes = kPartBytes);

  // One whole document: white space, then an object; text after it is not
  // examined. A failure is an I/O error: UnexpectedEof when the text ends too
  // early (an empty text included), InvalidData otherwise, with the path of
  // the failing value, ": " and the reader's message.
  static base::IoResult<RemoteRepository> parse(std::string text, std::size_t part_bytes = kPartBytes);
  static base::IoResult<RemoteRepository> parse(const boost::json::object& document);

  const ParsedRepository& parsed() const { return parsed_; }
  const std::optional<std::string>& name() const { return parsed_.name; }
  const std::optional<url::Url>& url() const { return parsed_.url; }
  const std::optional<std::string>& id() const { return parsed_.id; }
  const records::OrderedMap<RemotePackages>& packages() const { return parsed_.packages; }

  // Fills a missing url with `url`, then a missing id with the url's text,
  // in the view and in the document (a null member is replaced where it
  // stands, a missing one appended). Existing values are never changed.
  void set_url_if_none(const url::Url& url);
  // Fills a missing id.
  void set_id_if_none(std::string_view id);
  // The view's url only; the document keeps its own (a cache file loaded for a
  // repository whose download address is known elsewhere).
  void override_parsed_url(url::Url url) { parsed_.url = std::move(url); }

  // The document as it will be written: members in their order, a repeated
  // member once (its last value in its first place), the fill-ins applied.
  base::IoResult<boost::json::object> document() const;
  // Writes document() as one value.
  base::IoResult<void> write(json::Writer& writer) const;
  // The document's text as received (fill-ins not applied).
  std::string_view text() const { return text_; }

 private:
  // The repository read from the object at `start` with every repeated member
  // collapsed; nullopt when the object has no repeated member or still fails.
  static std::optional<RemoteRepository> read_collapsed(const std::shared_ptr<const std::string>& buffer,
                                                        std::size_t start, std::size_t part_bytes);

  std::shared_ptr<const std::string> buffer_;
  std::string_view text_;
  // Members set by the fill-ins, in the order they were set.
  std::vector<std::pair<std::string, std::string>> filled_;
  ParsedRepository parsed_;
};

// A repository document fetched and read. Not modified only when `etag` was
// given and the server answered 304. The requested URL fills a missing url
// and id (not the URL a redirect led to).
struct DownloadedRepository {
  RemoteRepository repository;
  std::optional<std::string> etag;
};
using RepositoryDownload = std::variant<http::NotModified, DownloadedRepository>;

base::IoResult<RepositoryDownload> download_repository_with_etag(const http::HttpClient& client, const url::Url& url,
                                                                 const http::HeaderList& headers,
                                                                 const std::optional<std::string>& etag);
base::IoResult<DownloadedRepository> download_repository(const http::HttpClient& client, const url::Url& url,
                                                         const http::HeaderList& headers);

template <class Map>
http::HeaderList to_header_list(const Map& headers) {
  http::HeaderList list;
  for (const auto& [name, value] : headers) list.emplace_back(name, value);
  return list;
}

}  // namespace brumo_vpm::repository
