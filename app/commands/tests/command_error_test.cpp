/*
 * Checks how a failed command becomes JSON for the front end and an entry in the log. Several of
 * the factories log while they build the error, so a test that counts entries opens its capture
 * before it builds anything. Chains of causes, given as texts or as nested I/O errors, are folded
 * into one message. The folder helper at the end runs against a real temporary folder, so its
 * failure carries the text of the operating system.
 */
#include "app/commands/command_error.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::commands {
namespace {

TEST(CommandError, WritesTheThreeShapes) {
  base::ScopedLogCapture capture;
  EXPECT_EQ(CommandError::unrecoverable("disk \"full\"").to_json(),
            R"({"type":"Unrecoverable","message":"disk \"full\""})");
  EXPECT_EQ(CommandError::localizable("general:error:failed to create dir", {{"err", "denied"}}).to_json(),
            R"({"type":"Localizable","id":"general:error:failed to create dir","args":{"err":"denied"}})");
  EXPECT_EQ(CommandError::localizable("general:error:failed to create dir missing drive", {}).to_json(),
            R"({"type":"Localizable","id":"general:error:failed to create dir missing drive","args":{}})");
  // No reasons are given, yet the list is filled with one null for each dependency, so the page
  // can read both lists by the same index.
  EXPECT_EQ(CommandError::missing_dependencies("Following dependencies are not found: a@>=1, b@^2",
                                               {{"a", ">=1"}, {"b", "^2"}})
                .to_json(),
            R"({"type":"Handleable","message":"Following dependencies are not found: a@>=1, b@^2",)"
            R"("body":{"type":"MissingDependencies","dependencies":[["a",">=1"],["b","^2"]],"reasons":[null,null]}})");
  // One reason for two dependencies: it belongs to `a` by its position, and the missing one for
  // `b` is written as null.
  EXPECT_EQ(CommandError::missing_dependencies("Following dependencies are not found: a@>=1, b@^2",
                                               {{"a", ">=1"}, {"b", "^2"}},
                                               {CommandError::Localized{"why", {{"versions", "1.0.0"}}}})
                .to_json(),
            R"({"type":"Handleable","message":"Following dependencies are not found: a@>=1, b@^2",)"
            R"("body":{"type":"MissingDependencies","dependencies":[["a",">=1"],["b","^2"]],)"
            R"("reasons":[{"id":"why","args":{"versions":"1.0.0"}},null]}})");
}

// A failure the front end translates is logged once, in English, without a
// toast: the page shows the translation instead.
TEST(CommandError, ALocalizedFailureIsLoggedInEnglishWithoutAToast) {
  base::ScopedLogCapture capture;
  // The English text goes to the log alone; the JSON carries just the id and the arguments for the
  // translation.
  EXPECT_EQ(CommandError::localized_failure("Package a is locked, so it cannot be downgraded",
                                            "projects:manage:error:downgrading locked package", {{"name", "a"}})
                .to_json(),
            R"({"type":"Localizable","id":"projects:manage:error:downgrading locked package","args":{"name":"a"}})");
  const auto entries = capture.sink().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, base::LogLevel::Error);
  EXPECT_EQ(entries[0].message, "Package a is locked, so it cannot be downgraded");
  EXPECT_EQ(entries[0].toast, false);
}

TEST(CommandError, JoinsTheChainOfCauses) {
  struct Row {
    std::vector<std::string_view> chain;
    std::string_view message;
  };
  // Causes run from the outermost inwards and are joined with `: `. A cause that an earlier text
  // already contains is skipped, so `access denied` is not written twice in the second row, and an
  // empty one leaves no separator behind: `A`, nothing, `C` gives `A: C`.
  const Row rows[] = {
      {{"reading settings.json"}, "reading settings.json"},
      {{"reading settings.json: access denied", "access denied"}, "reading settings.json: access denied"},
      {{"reading settings.json", "access denied"}, "reading settings.json: access denied"},
      {{"A", "B", "C"}, "A: B: C"},
      {{"A", "", "C"}, "A: C"},
      {{"load failed: x", "y", "x"}, "load failed: x: y"},  // a cause an earlier text repeats is left out
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    // Opened anew for each row, so that the count of one entry below holds for this error only.
    base::ScopedLogCapture capture;
    const auto error = CommandError::from_error(row.chain);
    EXPECT_EQ(error.kind(), CommandError::Kind::Unrecoverable);
    EXPECT_EQ(error.message(), row.message);
    // Logged once, where it is built.
    const auto entries = capture.sink().entries();
    // Has to stop the test on a mismatch, because the lines below index the first entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, base::LogLevel::Error);
    EXPECT_EQ(entries[0].target, "QUELB::commands");
    EXPECT_EQ(entries[0].message, row.message);
  }
}

TEST(CommandError, TakesTheCausesOfAnIoError) {
  base::ScopedLogCapture capture;
  base::IoError inner(base::IoErrorKind::NotFound, "no such file");
  base::IoError outer(base::IoErrorKind::Other, "loading project");
  outer.set_inner(inner);
  EXPECT_EQ(CommandError::from_error(outer).message(), "loading project: no such file");
  // `with_context` puts the new text outside the old one, so it gives the same message as linking
  // the two errors by hand.
  EXPECT_EQ(CommandError::from_error(inner.with_context("loading project")).message(), "loading project: no such file");
}

// The returned error is thrown away, which shows that building it is enough to write the log
// entry.
TEST(CommandError, MissingDependenciesAreLoggedWithoutToast) {
  base::ScopedLogCapture capture;
  (void)CommandError::missing_dependencies("Following dependencies are not found: a@1", {{"a", "1"}});
  const auto entries = capture.sink().entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, base::LogLevel::Error);
  EXPECT_EQ(entries[0].toast, false);
}

TEST(CreateDir, CreatesMissingParents) {
  base::testing::TempDir dir;
  // None of the three levels exists yet, so creating only the last one would fail.
  const auto folder = dir / "a/b/c";
  ASSERT_TRUE(create_dir_with_localized_error(folder).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // An existing folder counts as success, so callers need not look first.
  EXPECT_TRUE(create_dir_with_localized_error(folder).has_value());  // already there
}

TEST(CreateDir, AFailureIsLocalizableWithTheOsText) {
  base::testing::TempDir dir;
  // A regular file stands where a parent folder is needed. The system refuses this with error 20
  // whatever rights the user has, which a test based on permissions could not rely on. The
  // temporary stream closes at the end of the statement, so the file is there before the next
  // step.
  std::ofstream(dir / "file") << "x";
  base::ScopedLogCapture capture;
  auto created = create_dir_with_localized_error(dir / "file/sub");
  ASSERT_FALSE(created.has_value());
  const auto& error = created.error();
  EXPECT_EQ(error.kind(), CommandError::Kind::Localizable);
  EXPECT_EQ(error.id(), "general:error:failed to create dir");
  ASSERT_EQ(error.args().size(), 1u);
  EXPECT_EQ(error.args()[0].first, "err");
  EXPECT_EQ(error.args()[0].second, "Not a directory (os error 20)");

  const auto entries = capture.sink().entries();
  ASSERT_EQ(entries.size(), 1u);
  // The path appears in the log entry only; the arguments for the translation hold just the `err`
  // text.
  EXPECT_EQ(entries[0].message,
            "failed to create dir: Not a directory (os error 20) (creating " + (dir / "file/sub").string() + ")");
  EXPECT_EQ(entries[0].toast, false);
}

}  // namespace
}  // namespace quelb::commands
