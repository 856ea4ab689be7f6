#pragma once
// The three front-end records that come back as command arguments, and their
// readers. A record is read from an object (keys in any order, unknown keys
// read over) or from an array of its values in table order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/json/reader.hpp"
#include "core/url/url.hpp"

namespace quelb::commands {

// Header name to value, in the order given; a repeated name keeps its first
// place and its last value.
using StringPairs = std::vector<std::pair<std::string, std::string>>;

// A repository to add: where it is and the headers every request to it needs.
struct UiRepositoryDescriptor {
  brumo_vpm::url::Url url;
  StringPairs headers;
};

// One entry of a new repository order.
struct UiUserRepositoryRef {
  std::string id;
  std::uint64_t index = 0;
};

// A template file that clashes with an installed one, handed back to be
// written over it.
struct UiImportDuplicated {
  std::string id;
  std::filesystem::path existing_path;
  std::string existing_name;
  std::optional<base::UtcDateTime> existing_update_date;
  std::string importing_name;
  std::optional<base::UtcDateTime> importing_update_date;
  std::vector<std::uint8_t> data;  // decoded from base64
};

brumo_vpm::json::Result<UiRepositoryDescriptor> read_repository_descriptor(brumo_vpm::json::Reader& r);
brumo_vpm::json::Result<UiUserRepositoryRef> read_user_repository_ref(brumo_vpm::json::Reader& r);
brumo_vpm::json::Result<UiImportDuplicated> read_import_duplicated(brumo_vpm::json::Reader& r);

// An object of string values (request headers).
brumo_vpm::json::Result<StringPairs> read_string_map(brumo_vpm::json::Reader& r);

}  // namespace quelb::commands
