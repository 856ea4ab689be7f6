/*
 * Reads, edits and writes a manifest held as two ordered maps, one of requested ranges and one of
 * resolved versions. Reading is built from small readers: those for ranges, versions and entries
 * are passed as callbacks to read_named_map, AsJson::deserialize fills both maps, and VpmManifest
 * wraps the result in its SaveController. Each mutation goes through the controller's as_mut(),
 * which is where the changed flag is set, while lookups go through get(). save() and
 * text_to_save() give the controller the same writer function.
 */
#include "core/unity_project/vpm_manifest.hpp"

#include <algorithm>

#include "core/json/record.hpp"
#include "core/utils/json_file.hpp"

namespace brumo_vpm::unity_project {

namespace {

// Fails in two ways: the value is not a string, or it is a string that does not parse as a range.
// The second error quotes the text that was read. Also serves as the entry reader for nested
// dependency maps.
json::Result<version::DependencyRange> read_range(json::Reader& r) {
  auto text = r.read_str(version::DependencyRange::kExpecting);
  if (!text) return std::unexpected(std::move(text.error()));
  auto range = version::DependencyRange::parse(*text);
  if (!range)
    return std::unexpected(r.invalid_value(json::describe_string(*text), version::DependencyRange::kExpecting));
  return std::move(*range);
}

// Same two steps as read_range, but a range such as ">=1.2" is refused here, since a locked entry
// names one exact version.
json::Result<version::Version> read_version(json::Reader& r) {
  auto text = r.read_str(version::Version::kExpecting);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = version::Version::parse(*text);
  if (!parsed) return std::unexpected(r.invalid_value(json::describe_string(*text), version::Version::kExpecting));
  return std::move(*parsed);
}

// An object of package name to entry; a repeated name replaces the earlier
// value where it stands.
template <class T, class ReadEntry>
json::Result<void> read_named_map(json::Reader& r, OrderedMap<T>& out, ReadEntry&& read_entry) {
  return json::read_map(r, [&](std::string_view key, json::Reader& r) -> json::Result<void> {
    // The name is copied before the entry is read, so it does not depend on the key view staying
    // valid while the reader moves on.
    std::string name(key);
    auto entry = read_entry(r);
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.insert_or_assign(std::move(name), std::move(*entry));
    return {};
  });
}

json::Result<DependencyMap> read_dependency_map(json::Reader& r) {
  DependencyMap map;
  auto done = read_named_map(r, map, read_range);
  if (!done) return std::unexpected(std::move(done.error()));
  return map;
}

// An entry is an object whose "version" member holds a range, not a bare string; AsJson::serialize
// writes the same nesting back.
json::Result<VpmDependency> read_vpm_dependency(json::Reader& r) {
  VpmDependency out;
  auto done =
      json::read_record(r, "VpmDependency", {}, json::required("version", [&](json::Reader& r) -> json::Result<void> {
                          auto range = read_range(r);
                          if (!range) return std::unexpected(std::move(range.error()));
                          out.version = std::move(*range);
                          return {};
                        }));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// "version" is an exact version, while the nested "dependencies" map holds ranges, so the two
// members need different readers. Without a "dependencies" member the optional stays unset, and
// serialize then leaves the key out again.
json::Result<VpmLockedDependency> read_locked_dependency(json::Reader& r) {
  VpmLockedDependency out;
  auto done = json::read_record(r, "VpmLockedDependency", {},
                                json::required("version",
                                               [&](json::Reader& r) -> json::Result<void> {
                                                 auto v = read_version(r);
                                                 if (!v) return std::unexpected(std::move(v.error()));
                                                 out.version = std::move(*v);
                                                 return {};
                                               }),
                                json::optional("dependencies", [&](json::Reader& r) -> json::Result<void> {
                                  return json::read_nullable(r, out.dependencies, read_dependency_map);
                                }));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// Prints each range from its parsed form, in map order. An empty map gives an empty object, which
// keeps it distinct from an absent one.
void write_dependency_map(json::Writer& w, const DependencyMap& map) {
  w.begin_object();
  for (const auto& [name, range] : map) {
    w.key(name);
    w.string(range.to_string());
  }
  w.end_object();
}

}  // namespace

// Both members are optional: a missing one leaves its map empty as default-constructed, so an
// empty object reads as an empty manifest.
json::Result<AsJson> AsJson::deserialize(json::Reader& r) {
  AsJson out;
  auto done = json::read_record(
      r, "AsJson", {},
      json::optional("dependencies",
                     [&](json::Reader& r) { return read_named_map(r, out.dependencies, read_vpm_dependency); }),
      json::optional("locked", [&](json::Reader& r) { return read_named_map(r, out.locked, read_locked_dependency); }));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

void AsJson::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("dependencies");
  w.begin_object();
  for (const auto& [name, dependency] : dependencies) {
    w.key(name);
    w.begin_object();
    w.key("version");
    w.string(dependency.version.to_string());
    w.end_object();
  }
  w.end_object();
  w.key("locked");
  w.begin_object();
  for (const auto& [name, entry] : locked) {
    w.key(name);
    w.begin_object();
    w.key("version");
    w.string(entry.version.to_string());
    // Tests whether the map is present, not whether it has entries: a present but empty map is
    // still written as an empty object.
    if (entry.dependencies) {
      w.key("dependencies");
      write_dependency_map(w, *entry.dependencies);
    }
    w.end_object();
  }
  w.end_object();
  w.end_object();
}

json::Result<VpmManifest> VpmManifest::deserialize(json::Reader& reader) {
  auto json = AsJson::deserialize(reader);
  if (!json) return std::unexpected(std::move(json.error()));
  return VpmManifest(std::move(*json));
}

base::IoResult<VpmManifest> VpmManifest::load(const io::EnvironmentIo& project) {
  // The result has two layers: the outer one carries a read or parse error, the inner one is unset
  // when there was nothing to parse. They must be checked in this order before the double
  // dereference.
  auto loaded = utils::try_load_json(project, kPath, [](json::Reader& r) { return VpmManifest::deserialize(r); });
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return VpmManifest();
  return std::move(**loaded);
}

namespace {
void write_manifest(const AsJson& json, json::Writer& w) { json.serialize(w); }
}  // namespace

base::IoResult<void> VpmManifest::save(const io::EnvironmentIo& project) {
  return controller_.save(project, kPath, write_manifest);
}

std::optional<std::string> VpmManifest::text_to_save() const { return controller_.text_to_save(write_manifest); }

// Ignores the changed flag, so it gives the full text even for an untouched manifest, where
// text_to_save() gives none.
base::IoResult<std::string> VpmManifest::to_pretty_json() const {
  json::Writer writer(json::Layout::Pretty);
  serialize(writer);
  return writer.take();
}

bool VpmManifest::has_ziruro_base_package() const {
  const auto& locked = all_locked();
  return std::ranges::any_of(kZiruroBasePackages, [&](std::string_view name) { return locked.contains(name); });
}

// The returned name, version and map refer to storage inside this manifest, and the name is the
// stored key, not the argument. Use the result before the entry is replaced or removed.
std::optional<LockedDependencyInfo> VpmManifest::get_locked(std::string_view name) const {
  const auto* entry = controller_.get().locked.find_entry(name);
  if (entry == nullptr) return std::nullopt;
  // The map is an optional, and the view needs a reference in either case, hence the two returns.
  if (entry->second.dependencies) {
    return LockedDependencyInfo{entry->first, entry->second.version, *entry->second.dependencies};
  }
  // One shared empty map for every entry without dependencies.
  static const DependencyMap* const empty = new DependencyMap();
  // The empty map is allocated once and never destroyed, so this reference stays valid for the
  // whole run.
  return LockedDependencyInfo{entry->first, entry->second.version, *empty};
}

void VpmManifest::add_dependency(std::string_view name, version::DependencyRange range) {
  controller_.as_mut().dependencies.insert_or_assign(std::string(name), VpmDependency{std::move(range)});
}

// The map is stored as present even when it is empty, so an entry added here is saved with a
// "dependencies" key, unlike one that was read without it.
void VpmManifest::add_locked(std::string_view name, version::Version version, DependencyMap dependencies) {
  controller_.as_mut().locked.insert_or_assign(std::string(name),
                                               VpmLockedDependency{std::move(version), std::move(dependencies)});
}

void VpmManifest::remove_dependency(std::string_view name) { controller_.as_mut().dependencies.erase(name); }

void VpmManifest::remove_locked(std::string_view name) { controller_.as_mut().locked.erase(name); }

// An empty list leaves the manifest and its changed flag untouched, since as_mut() is then not
// reached.
void VpmManifest::remove_packages(std::span<const std::string> names) {
  for (const auto& name : names) {
    remove_locked(name);
    remove_dependency(name);
  }
}

}  // namespace brumo_vpm::unity_project
