/*
 * Pins the texts that the project's error types produce, both the messages for users and the debug
 * form. Each error is built by hand, so no project or disk is involved. A table covers the errors
 * of adding, resolving, reinstalling and removing; a second test covers the error of a failed
 * rollback, which joins two I/O errors with lists of packages and can be turned into a single I/O
 * error.
 */
#include "core/unity_project/errors.hpp"

#include <gtest/gtest.h>

namespace brumo_vpm::unity_project {
namespace {

// The parsed range is dereferenced without a check, so callers must pass a valid one. Messages
// show the range as it is written here, as with ">=1 <2 || 3.x".
MissingDependency missing(std::string name, std::string_view range) {
  return {std::move(name), *version::VersionRange::parse(range)};
}

TEST(ProjectErrors, Texts) {
  using Add = AddPackageError;
  struct Row {
    std::string text;
    std::string_view expected;
  };
  // DependenciesNotFound and ResolutionCycle are wrapped by several error types and must read the
  // same in each. With an empty list the message is just its prefix, trailing blank included.
  const Row rows[] = {
      {Add{DependenciesNotFound{{missing("a", "^1.0.0")}}}.to_string(),
       "Following dependencies are not found: a@^1.0.0"},
      {Add{DependenciesNotFound{{missing("a", "1.0.0"), missing("b", ">=1 <2 || 3.x")}}}.to_string(),
       "Following dependencies are not found: a@1.0.0, b@>=1 <2 || 3.x"},
      {Add{DependenciesNotFound{}}.to_string(), "Following dependencies are not found: "},
      {Add{Add::UpgradingNonLockedPackage{"p"}}.to_string(), "Package p is not locked, so it cannot be upgraded"},
      {Add{Add::DowngradingNonLockedPackage{"p"}}.to_string(), "Package p is not locked, so it cannot be downgraded"},
      {Add{Add::UpgradingWithDowngrade{"p"}}.to_string(), "Package p is locked, so it cannot be downgraded"},
      {Add{Add::UpgradingWithDowngrade{"p"}}.debug_string(), "UpgradingWithDowngrade { package_name: \"p\" }"},
      {Add{ResolutionCycle{{"a", "b"}}}.to_string(),
       "Dependencies cannot be resolved: these packages keep requiring versions of each other that exclude the ones "
       "chosen: a, b"},
      {Add{ResolutionCycle{{"a"}}}.debug_string(), "ResolutionCycle { packages: [\"a\"] }"},
      {Add{ChangeConflictError{"Package p is requested more than once"}}.to_string(),
       "Package p is requested more than once"},
      {ResolvePackageError{DependenciesNotFound{{missing("x", "2.0.0")}}}.to_string(),
       "Following dependencies are not found: x@2.0.0"},
      {ResolvePackageError{ResolutionCycle{{"a", "b"}}}.to_string(),
       "Dependencies cannot be resolved: these packages keep requiring versions of each other that exclude the ones "
       "chosen: a, b"},
      {ReinstallPackageError{ReinstallPackageError::NotInstalled{"p"}}.to_string(), "Package p is not installed"},
      {ReinstallPackageError{DependenciesNotFound{{missing("x", "1.0.0")}}}.to_string(),
       "Following dependencies are not found: x@1.0.0"},
      {RemovePackageError{RemovePackageError::NotInstalled{{"a", "b"}}}.to_string(),
       "the following packages are not installed: a, b"},
      {RemovePackageError{RemovePackageError::ConflictsWith{{"c"}}}.to_string(),
       "removing packages conflicts with the following packages: c"},
      {RemovePackageError{base::IoError(base::IoErrorKind::NotFound, "gone")}.to_string(), "gone"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(row.text, row.expected);
  }
}

TEST(ProjectErrors, RollingBackError) {
  // The two I/O errors differ in kind and text, so the checks can tell which one is used where.
  // The quote inside a package name shows that names are escaped in the lists.
  RollingBackError error{base::IoError(base::IoErrorKind::NotFound, "save failed"),
                         base::IoError(base::IoErrorKind::Other, "rename failed"),
                         {"a", "q\"uote"},
                         {}};
  EXPECT_EQ(error.to_string(),
            "Error rolling back packages: rename failed\noriginal error:save failed\n"
            "falsy installed packages: [\"a\", \"q\\\"uote\"]\nfalsy removed packages: []");
  auto io = error.to_io_error();
  // The kind is that of the original failure, NotFound, and not the Other of the rollback, while
  // the text keeps the whole report.
  EXPECT_EQ(io.kind(), base::IoErrorKind::NotFound);
  EXPECT_EQ(io.describe(), error.to_string());
  EXPECT_TRUE(error.debug_string().starts_with("RollingBackError { original_error: IoError { kind: NotFound, "))
      << error.debug_string();
}

}  // namespace
}  // namespace brumo_vpm::unity_project
