// Builds that leave the front end out (the sanitizer build) embed no files.
#include "app/frontend_assets/frontend_assets.hpp"

namespace quelb::frontend_assets {

std::span<const AssetEntry> embedded_table() { return {}; }

}  // namespace quelb::frontend_assets
