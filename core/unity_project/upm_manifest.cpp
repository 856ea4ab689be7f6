/*
 * Keeps the Unity package manifest as two views of the same data: the whole JSON object, which is
 * what gets written, and a map of its dependencies for lookups. Loading fills the map from the
 * object and then hands the object to the save controller, so members this code does not know are
 * written back too. A removal has to change both views.
 */
#include "core/unity_project/upm_manifest.hpp"

#include "core/json/error.hpp"
#include "core/utils/json_file.hpp"

namespace brumo_vpm::unity_project {

namespace {

// Built from the kept object after reading, so the error has no position.
json::Error table_error(const boost::json::value& found, std::string_view expected) {
  return json::Error(json::ErrorKind::Data, json::invalid_type_message(json::describe(found), expected));
}

}  // namespace

json::Result<UpmManifest> UpmManifest::from_object(boost::json::object json) {
  UpmManifest out;
  if (const auto* deps = json.if_contains("dependencies")) {
    // A missing member means no dependencies, but one that is present must be an object; even null
    // is an error.
    if (!deps->is_object()) return std::unexpected(table_error(*deps, "a map"));
    for (const auto& member : deps->get_object()) {
      const auto& value = member.value();
      if (!value.is_string()) return std::unexpected(table_error(value, kDependenciesExpecting));
      std::string_view text(value.get_string().data(), value.get_string().size());
      auto parsed = version::Version::parse(text);
      // Text that parses, such as 1.0.0, is held as a version; other text, such as file:../local,
      // is held as a string and does not fail the load.
      UpmDependency dependency = parsed ? UpmDependency(std::move(*parsed)) : UpmDependency(std::string(text));
      out.dependencies_.insert_or_assign(std::string(member.key()), std::move(dependency));
    }
  }
  // The move comes last because deps and the members read above point into json.
  out.controller_ = SaveController<boost::json::object>(std::move(json));
  return out;
}

json::Result<UpmManifest> UpmManifest::deserialize(json::Reader& r) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Checked before reading, so that get_object() below is only applied to an object.
  if (*kind != json::ValueKind::Object) return std::unexpected(r.type_error("a map"));
  auto value = r.read_value(json::DuplicateKeys::LastInPlace);
  if (!value) return std::unexpected(std::move(value.error()));
  return from_object(std::move(value->get_object()));
}

base::IoResult<UpmManifest> UpmManifest::load(const io::EnvironmentIo& project) {
  auto loaded = utils::try_load_json(project, kPath, [](json::Reader& r) { return UpmManifest::deserialize(r); });
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Without a manifest to read, the project gets an empty one.
  if (!*loaded) return UpmManifest();
  return std::move(**loaded);
}

namespace {
void write_manifest(const boost::json::object& json, json::Writer& w) {
  w.begin_object();
  for (const auto& member : json) {
    w.key(member.key());
    w.value(member.value());
  }
  w.end_object();
}
}  // namespace

base::IoResult<void> UpmManifest::save(const io::EnvironmentIo& project) {
  return controller_.save(project, kPath, write_manifest);
}

// Uses the same writer as save(), so both produce the same layout.
std::optional<std::string> UpmManifest::text_to_save() const { return controller_.text_to_save(write_manifest); }

void UpmManifest::remove_dependency(std::string_view name) {
  auto& json = controller_.as_mut();
  // Removing a from a, b, c leaves c, b in the file.
  if (auto* deps = json.if_contains("dependencies"); deps != nullptr && deps->is_object()) {
    // boost::json's erase moves the last member into the hole, which is the
    // order the file has always been written in after a removal.
    deps->get_object().erase(name);
  }
  if (auto found = dependencies_.find(std::string(name)); found != dependencies_.end()) dependencies_.erase(found);
}

const UpmDependency* UpmManifest::get_dependency(std::string_view name) const {
  auto found = dependencies_.find(std::string(name));
  // The pointer refers to the map's own entry, so do not keep it across a removal of that name.
  return found == dependencies_.end() ? nullptr : &found->second;
}

}  // namespace brumo_vpm::unity_project
