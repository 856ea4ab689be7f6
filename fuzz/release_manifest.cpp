// Reads arbitrary bytes as the update server's release manifest. A manifest
// that reads must print its version so that it reads back the same, compare
// equal to itself, and give installer arguments for both install scopes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/updater/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelb::updater;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto release = RemoteRelease::parse(body);
  if (!release) return 0;
  auto again = ReleaseVersion::parse(release->version.to_string());
  if (!again || *again != release->version || (*again <=> release->version) != 0) std::abort();
  for (const auto& [key, platform] : release->platforms) {
    for (auto scope : {InstallScope::PerUser, InstallScope::Machine}) {
      auto args = installer_arguments(platform.args, scope);
      if (args.size() > platform.args.size()) std::abort();
    }
  }
  return 0;
}
