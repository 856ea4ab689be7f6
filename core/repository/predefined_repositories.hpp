#pragma once
// The two repositories every installation knows without being told: where they
// are downloaded from and what they are called. Kept here so that the download
// addresses can change in one place.

#include <string_view>

namespace brumo_vpm::repository {

inline constexpr std::string_view kOfficialRepositoryUrl = "https://packages.ziruro.com/official?download";
inline constexpr std::string_view kCuratedRepositoryUrl = "https://packages.ziruro.com/curated?download";

inline constexpr std::string_view kOfficialRepositoryId = "com.ziruro.repos.official";
inline constexpr std::string_view kCuratedRepositoryId = "com.ziruro.repos.curated";

// Cache files below the data folder.
inline constexpr std::string_view kOfficialRepositoryCache = "Repos/vur-official.json";
inline constexpr std::string_view kCuratedRepositoryCache = "Repos/vur-curated.json";

}  // namespace brumo_vpm::repository
