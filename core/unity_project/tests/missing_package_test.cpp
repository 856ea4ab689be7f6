/*
 * Checks how a failed version choice is explained and how a package's editor requirement is
 * worded. The first test loads two repositories and a user package into one collection, asks for
 * an explanation per name, range and editor, and flattens the returned reason into a single
 * string, so that kind, versions, editors and sources are compared together. The second needs no
 * collection: it reads a manifest and formats its requirement.
 */
#include "core/unity_project/missing_package.hpp"

#include <gtest/gtest.h>

#include "core/unity_project/package_lookup.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using testing::CollectionBuilder;
using testing::Pkg;
using testing::range;
using Kind = MissingPackageReason::Kind;

// A reason as one line: its kind, the versions (and how many more), the
// editors and the sources.
std::string line(const MissingPackageReason& reason) {
  // Indexed by the enum's numeric value, so the order must follow the declaration of Kind, and a
  // new kind needs its entry here.
  static constexpr const char* kKinds[] = {"NotOffered", "OutOfRange",     "OnlyYanked",
                                           "OtherUnity", "OnlyPrerelease", "Unexplained"};
  std::string out = kKinds[static_cast<int>(reason.kind)];
  const auto list = [](const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ",")); };
  // The versions are printed even when there are none, which gives "NotOffered []"; the parts
  // below appear only when they hold something.
  out += " [" + list(reason.versions) + "]";
  if (reason.more > 0) out += fmt::format(" +{}", reason.more);
  if (!reason.unity.empty()) out += " unity " + list(reason.unity);
  if (!reason.sources.empty()) out += " from " + list(reason.sources);
  return out;
}

TEST(MissingPackage, SaysWhyNoVersionWasChosen) {
  CollectionBuilder builder;
  // com.many has seven versions so that the list overflows: five are shown and the other two
  // become "+2". Its 1.10.0 must come before 1.5.0, which a comparison as text would get wrong.
  builder.repo("sdk", {{"com.ziruro.avatars", "3.4.0"},
                       {"com.ziruro.avatars", "3.4.2"},
                       {"com.ziruro.avatars", "3.5.0", {}, "2019.4"},
                       {"com.gone", "1.0.0", {}, std::nullopt, {}, {}, {}, true},
                       {"com.gone", "2.0.0"},
                       {"com.beta", "2.0.0-beta.1"},
                       {"com.beta", "1.0.0"},
                       {"com.many", "1.0.0"},
                       {"com.many", "1.1.0"},
                       {"com.many", "1.2.0"},
                       {"com.many", "1.3.0"},
                       {"com.many", "1.4.0"},
                       {"com.many", "1.5.0"},
                       {"com.many", "1.10.0"},
                       {"com.new", "1.0.0", {}, "2022.3"}});
  // The same 3.4.2 as in sdk: the version must be listed once while both sources are named.
  builder.repo("other", {{"com.ziruro.avatars", "3.4.2"}});
  builder.user_package({"com.new", "1.1.0", {}, "2023.1"});
  const auto collection = builder.load();
  const auto unity_2022 = *version::UnityVersion::parse("2022.3.22f1");
  const auto unity_2019 = *version::UnityVersion::parse("2019.4.31f1");
  // The rows keep pointers to these ranges, so they have to be named locals that outlive the
  // table; a null pointer stands for no range at all.
  const auto three = range("3.x");
  const auto old = range("<1.0.0");
  const auto first = range("1.0.0");
  const auto later = range(">=1.5.0");
  // On 2022.3 this range fits com.new 1.0.0 but not 1.1.0, which needs 2023.1, so only 1.0.0 is
  // listed as unexplained; on 2019.4 neither fits and both are listed.
  const auto any_new = range(">=1.0.0");
  struct Row {
    std::string_view what;
    std::string_view name;
    const version::VersionRange* range;
    std::optional<version::UnityVersion> unity;
    std::string expected;
  };
  const Row rows[] = {
      {"nothing offers it", "com.none", &three, unity_2022, "NotOffered []"},
      {"the template's 3.x asks for 2019 only, or exactly 2019.4", "com.ziruro.avatars", &three, unity_2022,
       "OtherUnity [3.5.0,3.4.2,3.4.0] unity 2019.4,2019 from sdk,other"},
      {"a migration's newest on 2022", "com.ziruro.avatars", nullptr, unity_2022,
       "OtherUnity [3.5.0,3.4.2,3.4.0] unity 2019.4,2019 from sdk,other"},
      {"no version in the range: every version offered, newest first, the rest counted", "com.many", &old, unity_2022,
       "OutOfRange [1.10.0,1.5.0,1.4.0,1.3.0,1.2.0] +2 from sdk"},
      {"the one version in the range was withdrawn", "com.gone", &first, unity_2022, "OnlyYanked [1.0.0] from sdk"},
      {"only a prerelease lies in the range", "com.beta", &later, unity_2022, "OnlyPrerelease [2.0.0-beta.1] from sdk"},
      {"a user package too asks for a newer editor", "com.new", &any_new, unity_2019,
       "OtherUnity [1.1.0,1.0.0] unity 2023.1+,2022.3+ from com.new-1.1.0,sdk"},
      {"a version would have fitted", "com.new", &any_new, unity_2022, "Unexplained [1.0.0] from sdk"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(line(explain_missing_package(collection, row.name, row.range, row.unity)), row.expected);
  }
}

TEST(UnityRequirement, IsWrittenAsTheUserReadsIt) {
  struct Row {
    Pkg package;
    std::string expected;
  };
  // A bare "2019" or "2022.3" means exactly that editor line, a trailing plus means that one or
  // later, and an empty string means no requirement. A unity of "2022" counts as 2022.0.
  const Row rows[] = {
      {{"com.ziruro.worlds", "3.4.2", {}, "2022.3"}, "2019"},   {{"com.ziruro.core.vpm-resolver", "0.1.26"}, "2019"},
      {{"com.ziruro.worlds", "3.5.0", {}, "2022.3"}, "2022.3"}, {{"com.other", "1.0.0", {}, "2019.4"}, "2019.4+"},
      {{"com.other", "1.0.0", {}, "2022"}, "2022.0+"},          {{"com.other", "1.0.0"}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.package.name + "@" + row.package.version);
    auto manifest = records::LooseManifest::read(row.package.to_json());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(unity_requirement(*manifest).to_string(), row.expected);
  }
}

}  // namespace
}  // namespace brumo_vpm::unity_project
