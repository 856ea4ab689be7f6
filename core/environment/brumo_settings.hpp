#pragma once
// brumo/settings.json: the program's own switches, written by hand by the
// user and never by the program.

#include <string_view>

#include "core/json/reader.hpp"

namespace brumo_vpm::environment {

struct BrumoSettings {
  bool ignore_official_repository = false;
  bool ignore_curated_repository = false;

  // An object of the two switches (each true or false, once) or an array of
  // up to two booleans; undeclared keys are read over.
  static json::Result<BrumoSettings> deserialize(json::Reader& reader);
  static json::Result<BrumoSettings> deserialize(std::string_view text);

  friend bool operator==(const BrumoSettings&, const BrumoSettings&) = default;
};

}  // namespace brumo_vpm::environment
