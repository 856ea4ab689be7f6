#pragma once
// Where the server finds the front end's files. The built front end provides
// its own table; until it exists, PlaceholderAssets serves one page that says
// so.

#include <optional>
#include <string_view>

namespace quelb::server {

struct Asset {
  std::string_view content_type;
  std::string_view body;  // lives as long as the provider
  // "br" or "gzip" for a body stored compressed; empty for plain bytes. A
  // client that does not accept the encoding gets 406.
  std::string_view content_encoding = {};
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
