/*
 * Answers request paths from a table of compressed files. The constructor indexes the table by
 * path; find sends a path through resolve, which tries exact matches in turn before it falls back
 * to the document, and wraps the entry as a server::Asset. The index holds pointers into the
 * table, so the table must outlive the provider.
 */
#include "app/frontend_assets/frontend_assets.hpp"

#include <string>

namespace quelb::frontend_assets {

namespace {

// The build puts every file but the document in this folder, under a name
// with a hash of its content: such a path always means the same bytes.
constexpr std::string_view kHashedFolder = "/assets/";

}  // namespace

FrontendAssets::FrontendAssets(std::span<const AssetEntry> table) {
  // When two entries share a path, emplace keeps the first.
  for (const auto& entry : table) by_path_.emplace(entry.path, &entry);
}

const AssetEntry* FrontendAssets::exact(std::string_view path) const {
  auto found = by_path_.find(path);
  return found == by_path_.end() ? nullptr : found->second;
}

const AssetEntry* FrontendAssets::resolve(std::string_view path) const {
  // Only one slash is dropped: "/guide/" becomes "/guide", and "/" becomes empty.
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) path = "/index.html";
  if (auto* hit = exact(path)) return hit;
  std::string candidate(path);
  if (auto* hit = exact(candidate + ".html")) return hit;
  if (auto* hit = exact(candidate + "/index.html")) return hit;
  return exact("/index.html");
}

std::optional<server::Asset> FrontendAssets::find(std::string_view path) const {
  const AssetEntry* entry = resolve(path);
  if (!entry) return std::nullopt;
  // The entry is compared with the path as asked, slash included, so a fallback answer is not
  // marked immutable.
  return server::Asset{.content_type = entry->content_type,
                       .body = entry->brotli,
                       .content_encoding = "br",
                       .decoded_size = entry->size,
                       .immutable = entry->path == path && path.starts_with(kHashedFolder)};
}

std::shared_ptr<const server::AssetProvider> embedded_provider() {
  const auto table = embedded_table();
  if (table.empty()) return std::make_shared<server::PlaceholderAssets>();
  return std::make_shared<FrontendAssets>(table);
}

}  // namespace quelb::frontend_assets
