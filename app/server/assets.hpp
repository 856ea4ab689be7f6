#pragma once
// Where the server finds the front end's files. The built front end provides
// its own table; until it exists, PlaceholderAssets serves one page that says
// so.

#include <cstddef>
#include <optional>
#include <string_view>

namespace quelb::server {

struct Asset {
  std::string_view content_type;
  std::string_view body;  // lives as long as the provider
  // "br" for a body stored compressed; empty for plain bytes. A client that
  // does not accept br gets the body decoded.
  std::string_view content_encoding = {};
  // The decoded size of a compressed body, when known.
  std::size_t decoded_size = 0;
  // Whether the path names this very content (a build's hashed file): such a
  // file never changes, so a browser keeps it and never asks again.
  bool immutable = false;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // `path` is the request path without its query, starting with "/".
  virtual std::optional<Asset> find(std::string_view path) const = 0;
};

class PlaceholderAssets final : public AssetProvider {
 public:
  std::optional<Asset> find(std::string_view path) const override;
};

}  // namespace quelb::server
