#pragma once
// How a repository is named wherever it is listed, compared or reported: it is
// known by its id, else by its URL's text (an empty id is an id), and shown by
// its name, else by what it is known by. The user's repository list, the
// package list, the duplicate checks and the logs all name it so.

#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace brumo_vpm::repository {

// The id, else the URL's text; nothing when the repository has neither.
std::optional<std::string> identity_of(const std::optional<std::string>& id, const std::optional<url::Url>& url);
// The id, else the text of `url` (the address a repository was fetched from).
std::string identity_of(const std::optional<std::string>& id, const url::Url& url);
// The name, else `identity`.
std::string display_name_of(const std::optional<std::string>& name, std::string_view identity);

}  // namespace brumo_vpm::repository
