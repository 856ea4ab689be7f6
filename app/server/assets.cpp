/*
 * Answers "/" and "/index.html" with one built-in page and other paths with nothing; the page is a
 * static literal, so its view stays valid.
 */
#include "app/server/assets.hpp"

namespace quelb::server {

std::optional<Asset> PlaceholderAssets::find(std::string_view path) const {
  static constexpr std::string_view kPage =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QUELB</title></head>\n"
      "<body><h1>QUELB</h1><p>The front end is not built yet.</p></body></html>\n";
  if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", kPage};
  return std::nullopt;
}

}  // namespace quelb::server
