#pragma once
// The built front end, embedded in the program (app/frontend_assets/): every
// file brotli-compressed under its URL path, served by the loopback server.
// Every route of the application is answered with the document, whose router
// then shows the page the path names.
//
//   server.start({.dispatcher = &d, .assets = frontend_assets::embedded_provider(), ...});

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "app/server/assets.hpp"

namespace quelb::frontend_assets {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js"
  std::string_view content_type;
  std::string_view brotli;  // the file, brotli-compressed
  std::size_t size;         // the file's own size
};

// The table generated from the built front end; empty in builds that leave
// the front end out.
std::span<const AssetEntry> embedded_table();

class FrontendAssets final : public server::AssetProvider {
 public:
  explicit FrontendAssets(std::span<const AssetEntry> table);

  // The entry a request path is answered with: the path without a trailing
  // "/" ("" meaning "/index.html"), else that path with ".html", else with
  // "/index.html", else the document. Null only when the table has no document.
  const AssetEntry* resolve(std::string_view path) const;

  // A file asked for by its own path in /assets/ is immutable (see find).
  std::optional<server::Asset> find(std::string_view path) const override;

 private:
  const AssetEntry* exact(std::string_view path) const;

  std::unordered_map<std::string_view, const AssetEntry*> by_path_;
};

// The embedded front end, or the placeholder page when this build has none.
std::shared_ptr<const server::AssetProvider> embedded_provider();

}  // namespace quelb::frontend_assets
