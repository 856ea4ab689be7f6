/*
 * Pins down which JSON texts read_unit_variant accepts and which it refuses. Both tests go through
 * read, which fixes the enum name and the two variant names, so a table row holds just the input
 * and its outcome. Accepted rows compare the index into kNames, refused rows the exact message.
 */
#include "core/json/variant.hpp"

#include <gtest/gtest.h>

namespace brumo_vpm::json {
namespace {

constexpr std::string_view kNames[] = {"ReadConfig", "CallHub"};

Result<std::size_t> read(std::string_view text) {
  Reader reader(text);
  return read_unit_variant(reader, "UnityHubAccessMethod", kNames);
}

TEST(UnitVariant, NameOrSingleNullMember) {
  struct Row {
    std::string_view text;
    std::size_t index;
  };
  for (const Row& row : {Row{R"("ReadConfig")", 0}, Row{R"("CallHub")", 1}, Row{R"({"CallHub":null})", 1},
                         Row{R"( { "ReadConfig" : null } )", 0}}) {
    SCOPED_TRACE(row.text);
    // Checked before use, because the result holds an index on success and an error otherwise.
    auto index = read(row.text);
    ASSERT_TRUE(index) << index.error().to_string();
    EXPECT_EQ(*index, row.index);
  }
}

TEST(UnitVariant, Refusals) {
  struct Row {
    std::string_view text;
    std::string_view message;
  };
  for (const Row& row : {
           // Matching is case-sensitive, hence the first row. A bare null is refused too, although
           // null is the value an object member must have.
           Row{R"("callhub")", "unknown variant `callhub`, expected `ReadConfig` or `CallHub`"},
           Row{R"(5)", "invalid type: integer `5`, expected enum UnityHubAccessMethod"},
           Row{R"(null)", "invalid type: null, expected enum UnityHubAccessMethod"},
           Row{R"({"CallHub":1})", "invalid type: integer `1`, expected unit variant"},
           Row{R"({"Other":null})", "unknown variant `Other`, expected `ReadConfig` or `CallHub`"},
           Row{R"({})", "invalid value: map with no entries, expected enum UnityHubAccessMethod"},
           Row{R"({"CallHub":null,"ReadConfig":null})",
               "invalid value: map with more than one entry, expected enum UnityHubAccessMethod"},
       }) {
    SCOPED_TRACE(row.text);
    auto index = read(row.text);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().message(), row.message);
  }
}

}  // namespace
}  // namespace brumo_vpm::json
