#pragma once
// The expected failures of the package operations on a project, each with the
// fixed text the command layer shows or logs.

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "core/version/range.hpp"

namespace brumo_vpm::unity_project {

// A dependency no repository or user package satisfies. Its text is
// "name@range".
struct MissingDependency {
  std::string name;
  version::VersionRange range;

  std::string to_string() const;
  friend bool operator==(const MissingDependency&, const MissingDependency&) = default;
};

// "Following dependencies are not found: a@1.0.0, b@^2"
std::string dependencies_not_found_text(std::span<const MissingDependency> dependencies);

struct DependenciesNotFound {
  std::vector<MissingDependency> dependencies;
};

// Packages whose dependencies keep asking for versions of each other that
// exclude the ones just chosen (A 2 needs B <2, B 1 needs A <2, A 1 needs
// B >=2, ...), so choosing versions would never come to an end.
struct ResolutionCycle {
  std::vector<std::string> packages;

  std::string to_string() const;
};

// A change that contradicts one already recorded for the same package (for
// instance removing a package the same request installs). Data from
// repositories and requests can lead here, so it is an error for the request,
// never a crash.
struct ChangeConflictError {
  // What the user can be told in their words: the same package asked for
  // twice, or asked for while another declares it legacy. Every other
  // conflict is a fault of the change builder's own (Internal).
  enum class Kind { Internal, RequestedTwice, DeclaredLegacy };

  std::string message;
  Kind kind = Kind::Internal;
  std::string package_name = {};  // RequestedTwice, DeclaredLegacy
};

struct AddPackageError {
  struct UpgradingNonLockedPackage {
    std::string package_name;
  };
  struct DowngradingNonLockedPackage {
    std::string package_name;
  };
  struct UpgradingWithDowngrade {
    std::string package_name;
  };
  std::variant<DependenciesNotFound, UpgradingNonLockedPackage, DowngradingNonLockedPackage, UpgradingWithDowngrade,
               ResolutionCycle, ChangeConflictError>
      error;

  std::string to_string() const;
  // UpgradingNonLockedPackage { package_name: "a" }
  std::string debug_string() const;
};

struct ResolvePackageError {
  std::variant<DependenciesNotFound, ResolutionCycle, ChangeConflictError> error;

  std::string to_string() const;
};

struct ReinstallPackageError {
  struct NotInstalled {
    std::string package_name;
  };
  std::variant<NotInstalled, DependenciesNotFound> error;

  std::string to_string() const;
};

struct RemovePackageError {
  // Both lists hold at least one name.
  struct NotInstalled {
    std::vector<std::string> names;
  };
  struct ConflictsWith {
    std::vector<std::string> names;
  };
  std::variant<base::IoError, NotInstalled, ConflictsWith> error;

  std::string to_string() const;
};

// An apply failed and putting the package folders back failed too. The
// folders it names are left in the apply's temporary folder for the user.
struct RollingBackError {
  base::IoError original_error;
  base::IoError rollback_error;
  std::vector<std::string> remaining_installed_packages;
  std::vector<std::string> remaining_removed_packages;

  // Four lines: "Error rolling back packages: ...", "original error:...",
  // "falsy installed packages: [...]", "falsy removed packages: [...]".
  std::string to_string() const;
  std::string debug_string() const;
  // An error of the original error's kind whose message is to_string().
  base::IoError to_io_error() const;
};

}  // namespace brumo_vpm::unity_project
