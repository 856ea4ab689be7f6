/*
 * Checks the text helpers that the project code builds on: picking a value out of a line, the
 * revision in parentheses, GUID digits, path checks and project type numbers. The tests are
 * independent of each other and touch no files. Four of them run a table of rows through one
 * function, with the input as the trace, so a failure names the row that broke; the last one walks
 * the type numbers in order.
 */
#include "core/unity_project/project_text.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace brumo_vpm::unity_project {
namespace {

// Angle brackets keep a value that was found but is empty ("<>") apart from no value ("none").
std::string shown(std::optional<std::string_view> value) { return value ? "<" + std::string(*value) + ">" : "none"; }

// The first place the key occurs wins, even mid-line, and the value ends at \r or \n. So an empty
// first line gives "<>" although a later line holds 2. The colon is part of the key, which keeps
// the WithRevision line from matching.
TEST(ProjectText, FindLineValue) {
  struct Row {
    std::string_view text;
    std::string_view key;
    std::string_view expected;
  };
  const Row rows[] = {
      {"m_EditorVersion: 2022.3.22f1\r\nnext", "m_EditorVersion:", "<2022.3.22f1>"},
      {"x\nm_EditorVersion: 2022.3.22f1", "m_EditorVersion:", "<2022.3.22f1>"},
      {"m_EditorVersion: 2022.3.22f1\rrest", "m_EditorVersion:", "<2022.3.22f1>"},
      {"m_EditorVersion: \t 2022.3.22f1   \r\n", "m_EditorVersion:", "<2022.3.22f1>"},
      {"junk m_EditorVersion: 1.2.3f1\n", "m_EditorVersion:", "<1.2.3f1>"},
      {"m_EditorVersion:\nm_EditorVersion: 2", "m_EditorVersion:", "<>"},
      {"m_EditorVersion:", "m_EditorVersion:", "<>"},
      {"m_EditorVersion:\xE3\x80\x80v\xC2\xA0\n", "m_EditorVersion:", "<v>"},
      {"m_EditorVersionWithRevision: 2022.3.22f1 (abc)\n", "m_EditorVersion:", "none"},
      {"", "m_EditorVersion:", "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(shown(find_line_value(row.text, row.key)), row.expected);
  }
}

// The revision is the text between the first "(" and the next ")", with its spaces kept. A ")"
// before the "(" does not close it.
TEST(ProjectText, ParseRevision) {
  struct Row {
    std::string_view value;
    std::string_view expected;
  };
  const Row rows[] = {
      {"2022.3.22f1 (abc123)", "<abc123>"},
      {"2022.3.22f1 ( spaced )", "< spaced >"},
      {"2022.3.22f1 ()", "<>"},
      {"2022.3.22f1 (first) (second)", "<first>"},
      {"2022.3.22f1 (open", "none"},
      {"2022.3.22f1 )(", "none"},
      {"2022.3.22f1", "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(shown(parse_revision(row.value)), row.expected);
  }
}

TEST(ProjectText, ParseGuidHex) {
  // Two digits make one byte, in text order: "01" is the first byte, "10" the last. The text must
  // have exactly 32 hex digits of either case.
  const Guid expected{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  struct Row {
    std::string_view text;
    bool valid;
  };
  const Row rows[] = {
      {"0123456789abcdeffedcba9876543210", true},   {"0123456789ABCDEFFEDCBA9876543210", true},
      {"0123456789aBcDeFfEdCbA9876543210", true},   {"0123456789abcdeffedcba987654321", false},
      {"0123456789abcdeffedcba98765432100", false}, {"0123456789abcdeffedcba987654321g", false},
      {"0123456789abcdef-edcba9876543210", false},  {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto guid = parse_guid_hex(row.text);
    EXPECT_EQ(guid.has_value(), row.valid);
    if (guid) {
      EXPECT_EQ(*guid, expected);
    }
  }
}

// The first part must be exactly Assets or Packages. Empty and "." parts further in are accepted,
// but ".." is refused even in "Assets/Foo/..", which would stay inside the project.
TEST(ProjectText, SafeAssetsOrPackagesPath) {
  struct Row {
    std::string_view path;
    bool safe;
  };
  const Row rows[] = {
      {"Assets/Foo/Bar.cs", true}, {"Packages/com.x", true},    {"Assets", true},
      {"Assets\\Foo", true},       {"Assets//Foo/./Bar", true}, {"Assets/../x", false},
      {"Assets/Foo/..", false},    {"assets/x", false},         {"C:/Assets/x", false},
      {"C:Assets/x", false},       {"/Assets/x", false},        {"\\\\server\\share\\Assets", false},
      {"./Assets/x", false},       {"Foo/Assets", false},       {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(is_safe_assets_or_packages_path(row.path), row.safe);
  }
}

TEST(ProjectText, ProjectTypeNamesAndNumbers) {
  // The index is the number of the type, so the order here matters.
  const std::string_view names[] = {"Unknown",    "LegacySdk2", "LegacyWorlds", "LegacyAvatars", "UpmWorlds",
                                    "UpmAvatars", "UpmStarter", "Worlds",       "Avatars",       "VpmStarter"};
  for (std::uint8_t number = 0; number < 10; ++number) {
    auto type = project_type_from_number(number);
    ASSERT_TRUE(type);
    EXPECT_EQ(static_cast<int>(*type), number);
    EXPECT_EQ(to_string(*type), names[number]);
  }
  EXPECT_FALSE(project_type_from_number(10));
}

}  // namespace
}  // namespace brumo_vpm::unity_project
