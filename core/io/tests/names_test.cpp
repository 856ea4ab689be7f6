/*
 * Checks two sets of rules for names: what may stand as a single path component, and which named
 * mutexes may be locked. lock_named_mutex checks the name first and only then asks the installed
 * provider. That provider is shared state, so the tests expecting Unsupported need none installed,
 * and the one that installs its own puts the previous one back.
 */
#include <gtest/gtest.h>

#include "core/io/named_mutex.hpp"
#include "core/io/safe_name.hpp"

namespace brumo_vpm::io {
namespace {

// Separators of both platforms, colons and control characters are refused, the latter also as
// UTF-8: C2 85 is U+0085. Only one or two dots are special, so "..." passes.
TEST(SafePathComponentTest, Table) {
  struct Row {
    // A std::string, so that the row with a zero byte keeps all three of its bytes.
    std::string name;
    bool safe;
  } rows[] = {
      {"com.vendor.package", true},
      {"Unicode-\xC3\xA9t\xC3\xA9", true},
      {"a b", true},
      {"...", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"../x", false},
      {"a\\b", false},
      {"C:", false},
      {"name:stream", false},
      {std::string("a\0b", 3), false},
      {"tab\tname", false},
      {"line\nbreak", false},
      {"del\x7f", false},
      {"c1\xC2\x85", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_safe_path_component(row.name), row.safe);
    auto checked = check_safe_path_component(row.name, "package name");
    EXPECT_EQ(checked.has_value(), row.safe);
    if (!checked) {
      EXPECT_EQ(checked.error().kind(), base::IoErrorKind::InvalidInput);
      // The refused name may hold a line break; the message must still be a single line.
      EXPECT_EQ(checked.error().message().find('\n'), std::string::npos);
    }
  }
}

TEST(NamedMutexTest, NameRulesComeBeforeTheProvider) {
  struct Row {
    const char* name;
    const char* error;  // nullptr: accepted and passed to the provider
  } rows[] = {
      {"Global\\abc-DEF.0_9", nullptr},
      {"Local\\abc", "Global Mutex is only supported"},
      {"abc", "Global Mutex is only supported"},
      {"Global\\a b", "Invalid character in mutex name"},
      {"Global\\a/b", "Invalid character in mutex name"},
      {"Global\\\xC3\xA9", "Invalid character in mutex name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto checked = check_named_mutex_name(row.name);
    auto lock = lock_named_mutex(row.name);
    // Fails for every row, as no provider is installed. The kind tells how far the call came:
    // InvalidInput from the name rules, Unsupported once they were passed.
    ASSERT_FALSE(lock);
    if (row.error == nullptr) {
      EXPECT_TRUE(checked);
      EXPECT_EQ(lock.error().kind(), base::IoErrorKind::Unsupported);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), row.error);
      EXPECT_EQ(lock.error().kind(), base::IoErrorKind::InvalidInput);
      EXPECT_EQ(lock.error().message(), row.error);
    }
  }
}

// Locking only within this process would let another process open the
// database at the same time.
TEST(NamedMutexTest, WithoutAProviderLockingFails) {
  auto lock = lock_named_mutex("Global\\quelb-test");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind(), base::IoErrorKind::Unsupported);
  EXPECT_EQ(lock.error().message(), "cannot lock the named mutex: no machine-wide mutex provider is installed");
}

TEST(NamedMutexTest, InstalledProviderIsUsedAfterNameCheck) {
  std::vector<std::string> asked;
  // Fails on purpose with a text of its own, which proves that the error came from here.
  auto previous = set_named_mutex_provider([&](std::string_view name) -> base::IoResult<NamedMutexLock> {
    asked.emplace_back(name);
    return base::io_error(base::IoErrorKind::Other, "provider");
  });
  auto bad = lock_named_mutex("bad");
  auto good = lock_named_mutex("Global\\x");
  // Restored before anything is checked, since the provider refers to the local `asked`.
  set_named_mutex_provider(previous);
  EXPECT_EQ(bad.error().message(), "Global Mutex is only supported");
  EXPECT_EQ(good.error().message(), "provider");
  EXPECT_EQ(asked, std::vector<std::string>{"Global\\x"});
}

}  // namespace
}  // namespace brumo_vpm::io
