#pragma once
// Packages/vpm-manifest.json: the packages a project asks for ("dependencies")
// and the resolved packages installed in it ("locked").

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/ordered_map.hpp"
#include "core/unity_project/save_controller.hpp"
#include "core/version/range.hpp"
#include "core/version/version.hpp"

namespace brumo_vpm::unity_project {

using records::OrderedMap;
using DependencyMap = OrderedMap<version::DependencyRange>;

struct VpmDependency {
  // Kept parsed: a save prints the range's normal form, which may differ from
  // the text that was read (">= 1.2" comes back as ">=1.2").
  version::DependencyRange version;

  friend bool operator==(const VpmDependency&, const VpmDependency&) = default;
};

struct VpmLockedDependency {
  version::Version version;
  // Absent and present-but-empty are distinct: only a present map is written.
  std::optional<DependencyMap> dependencies;

  friend bool operator==(const VpmLockedDependency&, const VpmLockedDependency&) = default;
};

// The file's shape. Unknown keys are read over and not kept, so they are gone
// after the next save.
struct AsJson {
  OrderedMap<VpmDependency> dependencies;
  OrderedMap<VpmLockedDependency> locked;

  static json::Result<AsJson> deserialize(json::Reader& reader);
  // Exactly "dependencies" then "locked", both always present.
  void serialize(json::Writer& writer) const;

  friend bool operator==(const AsJson&, const AsJson&) = default;
};

// A borrowed view of one locked entry; `dependencies` is a shared empty map
// when the entry has none.
struct LockedDependencyInfo {
  std::string_view name;
  const version::Version& version;
  const DependencyMap& dependencies;
};

class VpmManifest {
 public:
  static constexpr std::string_view kPath = "Packages/vpm-manifest.json";

  VpmManifest() : controller_(AsJson{}) {}
  explicit VpmManifest(AsJson json) : controller_(std::move(json)) {}

  // A missing file, or one of zero bytes or of NUL and space bytes only, is an
  // empty manifest; the changed flag starts clear.
  static base::IoResult<VpmManifest> load(const io::EnvironmentIo& project);
  // Writes the file only when something changed since loading or saving.
  base::IoResult<void> save(const io::EnvironmentIo& project);
  // The text save would write; nothing is written.
  base::IoResult<std::string> to_pretty_json() const;
  // What save would write now, none while nothing changed; mark_saved()
  // once the caller has put it in place.
  std::optional<std::string> text_to_save() const;
  void mark_saved() { controller_.mark_saved(); }

  static json::Result<VpmManifest> deserialize(json::Reader& reader);
  void serialize(json::Writer& writer) const { controller_.get().serialize(writer); }

  const OrderedMap<VpmDependency>& dependencies() const { return controller_.get().dependencies; }
  const OrderedMap<VpmLockedDependency>& all_locked() const { return controller_.get().locked; }
  std::optional<LockedDependencyInfo> get_locked(std::string_view name) const;

  // The SDK packages and the VPM resolver, in the order they are looked at.
  static constexpr std::array<std::string_view, 4> kZiruroBasePackages = {
      "com.ziruro.base", "com.ziruro.avatars", "com.ziruro.worlds", "com.ziruro.core.vpm-resolver"};
  // Whether any of them is locked; a dependency alone does not count.
  bool has_ziruro_base_package() const;

  // Each mutation sets the changed flag, even when nothing differs.
  void add_dependency(std::string_view name, version::DependencyRange range);
  // Inserts or replaces; the entry then always has a dependency map.
  void add_locked(std::string_view name, version::Version version, DependencyMap dependencies);
  // Removal keeps the order of the remaining entries.
  void remove_dependency(std::string_view name);
  void remove_locked(std::string_view name);
  // For each name: its locked entry, then its dependency. Sets the changed
  // flag for every name, present or not.
  void remove_packages(std::span<const std::string> names);

  bool changed() const { return controller_.changed(); }

 private:
  SaveController<AsJson> controller_;
};

}  // namespace brumo_vpm::unity_project
