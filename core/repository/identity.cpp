/*
 * Turns a repository's optional fields into the text that names it, falling back on absence alone.
 */
#include "core/repository/identity.hpp"

namespace brumo_vpm::repository {

std::optional<std::string> identity_of(const std::optional<std::string>& id, const std::optional<url::Url>& url) {
  if (id) return id;
  if (url) return url->href();
  return std::nullopt;
}

// A URL is always given here, so the result needs no empty case.
std::string identity_of(const std::optional<std::string>& id, const url::Url& url) { return id ? *id : url.href(); }

std::string display_name_of(const std::optional<std::string>& name, std::string_view identity) {
  return name ? *name : std::string(identity);
}

}  // namespace brumo_vpm::repository
