#pragma once
// Resolving a project: bringing its packages back in line with its VPM
// manifest (UnityProject::resolve), in two passes over the resolution loop,
// and the quick check whether that is needed (UnityProject::should_resolve).

#include <expected>

#include "core/environment/package_collection.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/package_resolution.hpp"
#include "core/unity_project/pending_project_changes.hpp"

namespace brumo_vpm::unity_project {

class UnityProject;

namespace package_resolution {

inline constexpr std::string_view kResolveLogTarget = "brumo_vpm::unity_project::resolve";

// Pass 1: the manifest's dependencies that are not locked, and what they
// need. Each gets the newest version its range allows on the project's
// editor; the chosen versions become the project's dependencies too.
// Dependencies without a version go to `missing`.
std::expected<void, ResolvePackageError> resolve_unlocked_dependencies(const UnityProject& project,
                                                                       const environment::PackageCollection& collection,
                                                                       PendingProjectChangesBuilder& builder,
                                                                       PackageResolutionContext& missing);

// Pass 2: the dependencies of the unlocked package folders that neither the
// project nor pass 1 provides, each with the newest version every unlocked
// requirer accepts.
std::expected<void, ResolvePackageError> resolve_unlocked_package_dependencies(
    const UnityProject& project, const environment::PackageCollection& collection,
    PendingProjectChangesBuilder& builder, PackageResolutionContext& missing);

}  // namespace package_resolution

}  // namespace brumo_vpm::unity_project
