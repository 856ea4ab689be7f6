#pragma once
// The two repositories every installation knows without being told: what they
// are called, where their caches lie, and where they are downloaded from by
// default. The download addresses are configuration: the environment holds
// them (see PredefinedRepositoryUrls), so a test can serve both from its own
// server.

#include <string_view>

#include "core/url/url.hpp"

namespace brumo_vpm::repository {

inline constexpr std::string_view kOfficialRepositoryUrl = "https://packages.ziruro.com/official?download";
inline constexpr std::string_view kCuratedRepositoryUrl = "https://packages.ziruro.com/curated?download";

inline constexpr std::string_view kOfficialRepositoryId = "com.ziruro.repos.official";
inline constexpr std::string_view kCuratedRepositoryId = "com.ziruro.repos.curated";

// Cache files below the data folder.
inline constexpr std::string_view kOfficialRepositoryCache = "Repos/vur-official.json";
inline constexpr std::string_view kCuratedRepositoryCache = "Repos/vur-curated.json";

// Where the official and curated repositories are downloaded from.
struct PredefinedRepositoryUrls {
  url::Url official;
  url::Url curated;

  // The two constants above, parsed once.
  static const PredefinedRepositoryUrls& defaults() {
    static const PredefinedRepositoryUrls urls{*url::Url::parse(kOfficialRepositoryUrl),
                                               *url::Url::parse(kCuratedRepositoryUrl)};
    return urls;
  }
};

}  // namespace brumo_vpm::repository
