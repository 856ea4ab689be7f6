#pragma once
// The record of one package version (package.json): read leniently from a
// package folder's file (LooseManifest) and strictly from the version entries
// of repository documents (deserialize_buffered). The system never writes it.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/records/boxed.hpp"
#include "core/records/brumo_meta.hpp"
#include "core/records/buffered.hpp"
#include "core/records/ordered_map.hpp"
#include "core/url/url.hpp"
#include "core/version/range.hpp"
#include "core/version/unity_version.hpp"
#include "core/version/version.hpp"

namespace brumo_vpm::records {

// Folder or file path to the asset GUID it had, if any.
using LegacyAssets = BoxedHashMap<std::string, std::optional<std::string>>;

// Fields in declaration order: the order of the array form, of the
// missing-field checks and of the diagnostic text. Nothing relates the fields
// to each other (a package may name itself as a dependency, url may come
// without zip_sha_256).
struct PackageManifest {
  static constexpr std::size_t kFieldCount = 16;

  std::string name;
  version::Version version;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<version::PartialUnityVersion> unity;
  std::optional<url::Url> url;
  std::optional<std::string> zip_sha_256;  // as written, form not checked
  OrderedMap<version::DependencyRange> vpm_dependencies;
  LegacyAssets legacy_folders;
  LegacyAssets legacy_files;
  std::vector<std::string> legacy_packages;
  OrderedMap<std::string> headers;
  // Seldom set, so a pointer each while absent.
  BoxedOptional<url::Url> changelog_url;
  BoxedOptional<url::Url> documentation_url;
  std::vector<std::string> keywords;
  BrumoMeta brumo;

  // A version entry of a repository document, read strictly: keys in
  // ascending byte order, the first bad value fails the entry, null gives a
  // field's default (except for name and version), a list form may carry
  // more than sixteen elements.
  static BufferedResult<PackageManifest> deserialize_buffered(const boost::json::value& entry);

  // PackageManifest { name: "a", version: Version { .. }, display_name: None, .. }
  std::string debug_string() const;

  // Field by field; legacy maps compare as sets of entries.
  friend bool operator==(const PackageManifest&, const PackageManifest&) = default;
};

// The lenient reading of a package.json document: only name and version can
// fail it; every other value that is null, of the wrong type or does not
// convert leaves its field absent, empty or default without a message; a
// repeated top-level key keeps its first value; malformed JSON fails.
struct LooseManifest {
  static constexpr std::string_view kShapeName = "LooseManifest";

  // Reads one value; text after it is not examined.
  static json::Result<PackageManifest> read(json::Reader& reader);
  static json::Result<PackageManifest> read(std::string_view text);
};

}  // namespace brumo_vpm::records
