#pragma once
// The removal and reinstall requests of the project page: the change sets
// that remove chosen packages (with the remaining packages that still need
// them shown as conflicts) and that put chosen locked versions in again.
// Both only read the project.

#include <expected>
#include <span>
#include <string>
#include <variant>

#include "core/environment/package_collection.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/pending_project_changes.hpp"

namespace brumo_vpm::unity_project {

class UnityProject;

// Every name must be locked: otherwise NotInstalled lists each name that is
// not, in request order, repetitions kept. A remaining package that depends
// on a removed one becomes a conflict of that removal, unless some remaining
// package declares the removed one among its legacyPackages (it replaces it).
std::expected<PendingProjectChanges, RemovePackageError> request_package_removal(const UnityProject& project,
                                                                                 std::span<const std::string> names);

// Installs the locked version of each named package again, from `collection`.
// The first name that is not locked fails the request; locked versions the
// collection lacks fail it together as DependenciesNotFound. A name given
// twice is reinstalled once. Dependencies of the packages are not examined.
// A ChangeConflictError would be a fault of the change-set builder.
using ReinstallRequestError = std::variant<ReinstallPackageError, ChangeConflictError>;
std::expected<PendingProjectChanges, ReinstallRequestError> request_package_reinstall(
    const UnityProject& project, const environment::PackageCollection& collection, std::span<const std::string> names);

}  // namespace brumo_vpm::unity_project
