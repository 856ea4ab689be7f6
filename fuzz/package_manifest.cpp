// Feeds bytes to the package manifest readers: the lenient package.json
// reading, and the strict reading of a repository version entry for whatever
// parses as JSON. Where the document holds no repeated key and the strict
// reading accepts it, the lenient reading must accept it too and give the same
// values (the strict reading visits keys in sorted order, so the two ordered
// maps are compared as sets). The VPM manifest reader gets the same bytes:
// what it reads must write and read back equal.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"
#include "core/records/package_manifest.hpp"
#include "core/unity_project/vpm_manifest.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using namespace brumo_vpm;

using fuzz_support::fail;

template <class Map>
auto sorted_entries(const Map& map) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : map) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
      out.emplace_back(key, value);
    } else {
      out.emplace_back(key, value.to_string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A "brumo" array of more than two elements is where the readings part on
// purpose: the strict one ignores the surplus, the lenient one falls back to
// the default record.
bool brumo_readings_may_differ(const boost::json::value& entry) {
  if (!entry.is_object())
    return entry.is_array() && entry.get_array().size() > 15 && entry.get_array()[15].is_array() &&
           entry.get_array()[15].get_array().size() > 2;
  const auto* brumo = entry.get_object().if_contains("brumo");
  return brumo != nullptr && brumo->is_array() && brumo->get_array().size() > 2;
}

void compare_readings(std::string_view text, const boost::json::value& entry, const records::PackageManifest& strict) {
  // Surplus elements of the array form are ignored strictly and refused leniently.
  if (entry.is_array() && entry.get_array().size() > records::PackageManifest::kFieldCount) return;
  auto loose = records::LooseManifest::read(text);
  if (!loose) fail("the lenient reading refuses what the strict reading accepts", text, loose.error().to_string());
  const auto& a = strict;
  const auto& b = *loose;
  const bool same = a.name == b.name && a.version == b.version && a.version.build == b.version.build &&
                    a.display_name == b.display_name && a.description == b.description && a.unity == b.unity &&
                    a.url == b.url && a.zip_sha_256 == b.zip_sha_256 &&
                    sorted_entries(a.vpm_dependencies) == sorted_entries(b.vpm_dependencies) &&
                    a.legacy_folders == b.legacy_folders && a.legacy_files == b.legacy_files &&
                    a.legacy_packages == b.legacy_packages && sorted_entries(a.headers) == sorted_entries(b.headers) &&
                    a.changelog_url == b.changelog_url && a.documentation_url == b.documentation_url &&
                    a.keywords == b.keywords && (a.brumo == b.brumo || brumo_readings_may_differ(entry));
  if (!same) fail("the two readings disagree", text, a.debug_string() + "\n" + b.debug_string());
}

void check_manifest(std::string_view text) {
  auto loose = records::LooseManifest::read(text);
  if (loose) {
    (void)loose->debug_string();
  } else {
    (void)loose.error().to_string();
  }

  auto entry = json::parse_value(text, json::DuplicateKeys::LastInPlace);
  if (!entry) return;
  auto strict = records::PackageManifest::deserialize_buffered(*entry);
  if (!strict) {
    if (strict.error().message.empty()) fail("a strict read failed without a message", text, "");
    return;
  }
  (void)strict->debug_string();
  // Repeated keys are read differently on purpose (first against last).
  if (!json::parse_value(text, json::DuplicateKeys::Error)) return;
  compare_readings(text, *entry, *strict);
}

void check_vpm_manifest(std::string_view text) {
  json::Reader reader(text);
  auto manifest = unity_project::VpmManifest::deserialize(reader);
  if (!manifest) {
    (void)manifest.error().to_string();
    return;
  }
  auto written = manifest->to_pretty_json();
  if (!written) fail("a read manifest does not write", text, written.error().message());
  json::Reader again(*written);
  auto back = unity_project::VpmManifest::deserialize(again);
  if (!back) fail("a written manifest does not read back", text, *written);
  if (back->dependencies() != manifest->dependencies() || back->all_locked() != manifest->all_locked()) {
    fail("a written manifest reads back different", text, *written);
  }
  auto rewritten = back->to_pretty_json();
  if (!rewritten || *rewritten != *written) fail("a manifest writes differently the second time", text, *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_manifest(text);
  check_vpm_manifest(text);
  return 0;
}
