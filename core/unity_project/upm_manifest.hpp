#pragma once
// Packages/manifest.json, the Unity package manager's manifest. Unity owns the
// format: the whole object is kept as read and written back as it is, apart
// from the dependencies this system removes.

#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <boost/json/object.hpp>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/reader.hpp"
#include "core/unity_project/save_controller.hpp"
#include "core/version/version.hpp"

namespace brumo_vpm::unity_project {

// A version when the entry's text is a full version; otherwise the text as
// read (a file: path, a Git URL, anything else).
using UpmDependency = std::variant<version::Version, std::string>;

class UpmManifest {
 public:
  static constexpr std::string_view kPath = "Packages/manifest.json";
  static constexpr std::string_view kDependenciesExpecting =
      "one of: a 'SemVer' compatible value; a value starting with 'file:'; a Git URL starting with 'git:' or "
      "'git+', or ending with '.git'.";

  UpmManifest() : controller_(boost::json::object()) {}

  // A missing or blank file is the empty object; the changed flag starts clear.
  static base::IoResult<UpmManifest> load(const io::EnvironmentIo& project);
  // Writes the whole object when a removal was asked for since loading or saving.
  base::IoResult<void> save(const io::EnvironmentIo& project);
  // What save would write now, none while nothing changed; mark_saved()
  // once the caller has put it in place.
  std::optional<std::string> text_to_save() const;
  void mark_saved() { controller_.mark_saved(); }

  // The top-level value must be an object; its "dependencies" member, when
  // present, must be an object of strings. Errors about the dependencies carry
  // neither a value path nor a position.
  static json::Result<UpmManifest> deserialize(json::Reader& reader);
  static json::Result<UpmManifest> from_object(boost::json::object json);

  // Sets the changed flag in every case; removes the entry by moving the last
  // member of "dependencies" into its place.
  void remove_dependency(std::string_view name);

  const UpmDependency* get_dependency(std::string_view name) const;
  bool has_dependency(std::string_view name) const { return get_dependency(name) != nullptr; }
  const std::unordered_map<std::string, UpmDependency>& dependencies() const { return dependencies_; }
  const boost::json::object& json() const { return controller_.get(); }
  bool changed() const { return controller_.changed(); }

 private:
  SaveController<boost::json::object> controller_;
  std::unordered_map<std::string, UpmDependency> dependencies_;
};

}  // namespace brumo_vpm::unity_project
