/*
 * Builds the user-facing and debug texts of the package operation errors. Errors that hold a
 * variant visit it with one lambda per alternative, and the alternatives shared between them go
 * through the same helpers, so a missing dependency or a cycle reads alike wherever it surfaces.
 * The debug texts imitate a struct literal, with field names and quoted strings.
 */
#include "core/unity_project/errors.hpp"

#include <fmt/format.h>

#include "core/json/error.hpp"
#include "core/records/debug_text.hpp"

namespace brumo_vpm::unity_project {
namespace {

// Inherits the call operator of every lambda passed in, so std::visit picks the one matching the
// held alternative. As none of the lambdas here is generic, a new alternative without its own
// lambda stops the build instead of falling through.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Names are neither quoted nor escaped, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

// Doubled braces are how fmt prints a single one, so the result has the form IoError { kind: ...,
// message: ... }.
std::string io_error_debug(const base::IoError& error) {
  return fmt::format("IoError {{ kind: {}, message: {} }}", base::to_string(error.kind()),
                     json::debug_quoted(error.describe()));
}

}  // namespace

std::string MissingDependency::to_string() const { return name + "@" + range.to_string(); }

std::string dependencies_not_found_text(std::span<const MissingDependency> dependencies) {
  std::string text = "Following dependencies are not found: ";
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    // The separator goes before every item but the first, so one dependency has no comma and an
    // empty span yields just the prefix.
    if (i > 0) text += ", ";
    text += dependencies[i].to_string();
  }
  return text;
}

std::string ResolutionCycle::to_string() const {
  return "Dependencies cannot be resolved: these packages keep requiring versions of each other that exclude the "
         "ones chosen: " +
         joined(packages);
}

// A ChangeConflictError shows its message alone; a caller that wants to word it by `kind` has to
// look at the variant itself.
std::string AddPackageError::to_string() const {
  return std::visit(Overloaded{
                        [](const DependenciesNotFound& e) { return dependencies_not_found_text(e.dependencies); },
                        [](const UpgradingNonLockedPackage& e) {
                          return fmt::format("Package {} is not locked, so it cannot be upgraded", e.package_name);
                        },
                        [](const DowngradingNonLockedPackage& e) {
                          return fmt::format("Package {} is not locked, so it cannot be downgraded", e.package_name);
                        },
                        [](const UpgradingWithDowngrade& e) {
                          return fmt::format("Package {} is locked, so it cannot be downgraded", e.package_name);
                        },
                        [](const ResolutionCycle& e) { return e.to_string(); },
                        [](const ChangeConflictError& e) { return e.message; },
                    },
                    error);
}

// Differs from to_string in naming the alternative and its fields, so a log tells apart errors
// whose user text is similar.
std::string AddPackageError::debug_string() const {
  auto named = [](std::string_view kind, const std::string& name) {
    return fmt::format("{} {{ package_name: {} }}", kind, json::debug_quoted(name));
  };
  return std::visit(
      Overloaded{
          [](const DependenciesNotFound& e) {
            std::vector<std::string> items;
            for (const auto& d : e.dependencies) {
              // Each dependency becomes a pair such as ("a", range), with the range in its debug
              // form rather than the one shown to users. The items are already quoted here, so
              // joined can put them together as they are.
              items.push_back(fmt::format("({}, {})", json::debug_quoted(d.name), d.range.debug_string()));
            }
            return fmt::format("DependenciesNotFound {{ dependencies: [{}] }}", joined(items));
          },
          [&](const UpgradingNonLockedPackage& e) { return named("UpgradingNonLockedPackage", e.package_name); },
          [&](const DowngradingNonLockedPackage& e) { return named("DowngradingNonLockedPackage", e.package_name); },
          [&](const UpgradingWithDowngrade& e) { return named("UpgradingWithDowngrade", e.package_name); },
          [](const ResolutionCycle& e) {
            return fmt::format("ResolutionCycle {{ packages: {} }}", records::debug_text::string_list(e.packages));
          },
          [](const ChangeConflictError& e) {
            // The conflict's `kind` and `package_name` do not appear in this text.
            return fmt::format("ChangeConflictError {{ message: {} }}", json::debug_quoted(e.message));
          },
      },
      error);
}

std::string ResolvePackageError::to_string() const {
  return std::visit(Overloaded{
                        [](const DependenciesNotFound& e) { return dependencies_not_found_text(e.dependencies); },
                        [](const ResolutionCycle& e) { return e.to_string(); },
                        [](const ChangeConflictError& e) { return e.message; },
                    },
                    error);
}

std::string ReinstallPackageError::to_string() const {
  return std::visit(
      Overloaded{
          [](const NotInstalled& e) { return fmt::format("Package {} is not installed", e.package_name); },
          [](const DependenciesNotFound& e) { return dependencies_not_found_text(e.dependencies); },
      },
      error);
}

// The IoError alternative also carries builder conflicts wrapped by request_package_removal, so
// not every one of them stems from file access.
std::string RemovePackageError::to_string() const {
  return std::visit(
      Overloaded{
          [](const base::IoError& e) { return e.describe(); },
          [](const NotInstalled& e) { return "the following packages are not installed: " + joined(e.names); },
          [](const ConflictsWith& e) {
            return "removing packages conflicts with the following packages: " + joined(e.names);
          },
      },
      error);
}

// The rollback error comes first, although it happened second. The missing space after "original
// error:" belongs to the fixed text that the header spells out.
std::string RollingBackError::to_string() const {
  return fmt::format(
      "Error rolling back packages: {}\noriginal error:{}\nfalsy installed packages: {}\nfalsy removed packages: {}",
      rollback_error.describe(), original_error.describe(),
      records::debug_text::string_list(remaining_installed_packages),
      records::debug_text::string_list(remaining_removed_packages));
}

// Fields follow the declaration order of the struct, so the original error leads here, unlike in
// to_string.
std::string RollingBackError::debug_string() const {
  return fmt::format(
      "RollingBackError {{ original_error: {}, rollback_error: {}, remaining_installed_packages: {}, "
      "remaining_removed_packages: {} }}",
      io_error_debug(original_error), io_error_debug(rollback_error),
      records::debug_text::string_list(remaining_installed_packages),
      records::debug_text::string_list(remaining_removed_packages));
}

// Keeping the original kind lets code that branches on it still see why the apply failed, while
// the message tells of both errors.
base::IoError RollingBackError::to_io_error() const { return base::IoError(original_error.kind(), to_string()); }

}  // namespace brumo_vpm::unity_project
