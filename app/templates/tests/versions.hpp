#pragma once
// Versions from text for the template tests, where every text is valid.

#include <string_view>

#include "core/version/range.hpp"
#include "core/version/unity_version.hpp"

namespace quelb::templates::testing {

inline brumo_vpm::version::UnityVersion unity(std::string_view text) {
  return brumo_vpm::version::UnityVersion::parse(text).value();
}
inline brumo_vpm::version::VersionRange range(std::string_view text) {
  return brumo_vpm::version::VersionRange::parse(text).value();
}

}  // namespace quelb::templates::testing
