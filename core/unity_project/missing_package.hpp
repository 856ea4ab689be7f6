#pragma once
// Why no version of a package could be chosen, in terms a user can act on:
// nothing offers it, or what is offered lies outside the range asked for, is
// withdrawn, is only prereleases, or is made for another Unity editor; with
// the versions in question, the editors they ask for and where they come
// from. A missing dependency's text stays "name@range"; this is told beside it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment/package_collection.hpp"
#include "core/version/range.hpp"
#include "core/version/unity_version.hpp"

namespace brumo_vpm::unity_project {

struct MissingPackageReason {
  enum class Kind {
    NotOffered,      // no repository and no user package offers the name
    OutOfRange,      // offered, but no version lies in the range
    OnlyYanked,      // the versions in the range are all withdrawn
    OtherUnity,      // the versions left are all made for other editors
    OnlyPrerelease,  // the versions left are all prereleases
    Unexplained,     // a version would have fitted: the choice failed otherwise
  };
  static constexpr std::size_t kShown = 5;

  Kind kind = Kind::NotOffered;
  // The versions in question, newest first, at most kShown of them: every
  // version offered (OutOfRange), else those the step before left.
  std::vector<std::string> versions;
  std::size_t more = 0;  // versions in question beyond those shown
  // OtherUnity: the editors they ask for ("2019", "2022.3", "2022.3+"), in
  // the order of the versions, each once.
  std::vector<std::string> unity;
  // Where they come from, each once: a repository by its name (else its id,
  // else its URL), a user package by its folder's name.
  std::vector<std::string> sources;

  friend bool operator==(const MissingPackageReason&, const MissingPackageReason&) = default;
};

// `range` null: any version will do (a migration's newest). `unity`: the
// editor the package is for, if it matters.
MissingPackageReason explain_missing_package(const environment::PackageCollection& collection, std::string_view name,
                                             const version::VersionRange* range,
                                             const std::optional<version::UnityVersion>& unity);

}  // namespace brumo_vpm::unity_project
