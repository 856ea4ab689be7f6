/*
 * Checks which editors a package accepts and which version a lookup picks. The compatibility test
 * feeds single manifests to the rule directly, without a collection. The lookup tests fill the
 * fixture's builder with repositories and user packages, load them into a collection and pass
 * selectors to find_package_by_name. The fixture turns each answer into a short text that shows
 * both version and source.
 */
#include "core/unity_project/package_lookup.hpp"

#include <gtest/gtest.h>

#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using testing::CollectionBuilder;
using testing::Pkg;

// Writes the package out as JSON and reads it back, so the test package has to be one that
// LooseManifest accepts.
records::PackageManifest manifest(const Pkg& p) {
  auto read = records::LooseManifest::read(p.to_json());
  EXPECT_TRUE(read);
  return *read;
}

version::UnityVersion unity(std::string_view text) { return *version::UnityVersion::parse(text); }
using testing::range;
using testing::ver;

TEST(UnityCompatibility, Rules) {
  struct Row {
    Pkg package;
    std::string_view editor;
    bool compatible;
  };
  // The SDK rows sit on both sides of a boundary: 3.4.2 ignores its 2022.3 and wants 2019, while
  // 3.5.0 runs on 2022.3 but on neither 2022.1 nor 2023.1. With no unity named, 3.5.0 accepts even
  // 2018.4. For the resolver the boundary lies between 0.1.26 and 0.1.27.
  const Row rows[] = {
      // Old SDK releases need 2019 whatever their "unity" says.
      {{"com.ziruro.worlds", "3.4.2", {}, "2022.3"}, "2019.4.31f1", true},
      {{"com.ziruro.worlds", "3.4.2", {}, "2022.3"}, "2022.3.22f1", false},
      {{"com.ziruro.base", "3.4.0-beta.1"}, "2019.4.31f1", true},
      {{"com.ziruro.base", "3.4.0-beta.1"}, "2022.3.22f1", false},
      // Newer SDK releases need exactly the major.minor they name.
      {{"com.ziruro.worlds", "3.5.0", {}, "2022.3"}, "2022.3.22f1", true},
      {{"com.ziruro.worlds", "3.5.0", {}, "2022.3"}, "2022.1.0f1", false},
      {{"com.ziruro.worlds", "3.5.0", {}, "2022.3"}, "2023.1.0f1", false},
      {{"com.ziruro.avatars", "3.5.0"}, "2018.4.0f1", true},
      // The resolver: old releases need 2019, later ones follow the general rule.
      {{"com.ziruro.core.vpm-resolver", "0.1.26"}, "2022.3.22f1", false},
      {{"com.ziruro.core.vpm-resolver", "0.1.26"}, "2019.4.0f1", true},
      {{"com.ziruro.core.vpm-resolver", "0.1.27", {}, "2019.4"}, "2022.3.22f1", true},
      {{"com.ziruro.core.vpm-resolver", "0.1.27", {}, "2019.4"}, "2019.4.0f1", true},
      // Everything else: from the named major.minor on.
      {{"com.other", "1.0.0", {}, "2019.4"}, "2019.4.0f1", true},
      {{"com.other", "1.0.0", {}, "2019.4"}, "2022.3.22f1", true},
      {{"com.other", "1.0.0", {}, "2019.4"}, "2019.3.9f1", false},
      {{"com.other", "1.0.0", {}, "2019.4"}, "2018.4.0f1", false},
      {{"com.other", "1.0.0"}, "5.0.0f1", true},
      // Near misses of the SDK names are ordinary packages.
      {{"com.ziruro.Worlds", "3.4.0", {}, "2022.3"}, "2022.3.22f1", true},
      {{"com.ziruro.worldsx", "3.5.0", {}, "2022.3"}, "2023.1.0f1", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.package.name + "@" + row.package.version + " on " + std::string(row.editor));
    EXPECT_EQ(is_compatible_with_unity(manifest(row.package), unity(row.editor)), row.compatible);
  }
}

class PackageLookupTest : public ::testing::Test {
 protected:
  // Gives "none" or the version and its origin, such as "1.10.0 r" for repository r. The origin
  // tells equal versions from different sources apart; a package without a remote part is shown as
  // "user".
  std::string chosen(const environment::PackageCollection& collection, std::string_view name,
                     const VersionSelector& selector) {
    auto found = find_package_by_name(collection, name, selector);
    if (!found) return "none";
    std::string source = found->remote() ? *found->remote()->repo.id() : "user";
    return found->json->version.to_string() + " " + source;
  }
  // GoogleTest builds a new fixture for each test, so the builder starts out empty.
  CollectionBuilder builder;
};

TEST_F(PackageLookupTest, SelectorsOverOneRepository) {
  // 2.0.0 is the highest p but yanked, and 1.10.0 needs a newer editor than the 2022.3 used below,
  // so each filter that applies moves the answer down: 2.0.0, then 1.10.0, then 1.9.0.
  builder.repo("r", {{"p", "1.0.0"},
                     {"p", "1.1.0-beta.1"},
                     {"p", "1.9.0"},
                     {"p", "1.10.0", {}, "2023.1"},
                     {"p", "2.0.0", {}, std::nullopt, {}, {}, {}, true},
                     {"q", "1.0.0-rc.1"},
                     {"q", "1.0.0"}});
  auto collection = builder.load();
  const auto two = ver("2.0.0");
  const auto missing = ver("3.0.0");
  const auto caret = range("^1.0.0");
  const auto below_two = range("<2.0.0");
  // Both ends name a prerelease of 1.1.0, so WhenNamed lets 1.1.0-beta.1 in, while Never refuses
  // it and leaves the range with no match.
  const auto pre = range(">=1.1.0-beta.1 <1.1.0-beta.9");
  // Matches only the yanked 2.0.0, so the lookup must come back empty even with prereleases always
  // admitted.
  const auto from_two = range(">=2.0.0");
  // Holds addresses, so both ranges must outlive the selectors' use. The releases 1.0.0, 1.9.0 and
  // 1.10.0 satisfy both; the editor then rules out 1.10.0.
  const std::vector<const version::VersionRange*> both{&caret, &below_two};
  const std::vector<const version::VersionRange*> none;
  const auto editor = unity("2022.3.22f1");
  struct Row {
    std::string_view what;
    std::string_view name;
    VersionSelector selector;
    std::string_view expected;
  };
  const Row rows[] = {
      {"a specific version is found even when yanked", "p", VersionSelector::specific_version(two), "2.0.0 r"},
      {"a specific version that does not exist", "p", VersionSelector::specific_version(missing), "none"},
      {"latest skips the yanked version; 1.10 beats 1.9", "p", VersionSelector::latest(false), "1.10.0 r"},
      {"latest with the editor skips what it cannot use", "p", VersionSelector::latest(false, editor), "1.9.0 r"},
      {"a release beats its prerelease", "q", VersionSelector::latest(true), "1.0.0 r"},
      {"a range never gives a yanked version", "p", VersionSelector::range(from_two, PrereleaseMode::Always), "none"},
      {"a prerelease needs a range that names one", "p", VersionSelector::range(pre, PrereleaseMode::WhenNamed),
       "1.1.0-beta.1 r"},
      {"never admits no prerelease", "p", VersionSelector::range(pre, PrereleaseMode::Never), "none"},
      {"every range must match", "p", VersionSelector::ranges(both, PrereleaseMode::Never, editor), "1.9.0 r"},
      {"an empty list of ranges matches every version", "p", VersionSelector::ranges(none, PrereleaseMode::Never),
       "1.10.0 r"},
      {"letter case matters", "P", VersionSelector::latest(true), "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(chosen(collection, row.name, row.selector), row.expected);
  }
}

TEST_F(PackageLookupTest, AcrossRepositoriesAndUserPackages) {
  builder.repo("one", {{"p", "1.0.0"}, {"p", "2.0.0"}});
  builder.repo("two", {{"p", "1.5.0"}, {"other", "9.0.0"}});
  builder.user_package({"p", "2.0.0"});
  builder.user_package({"u", "1.0.0", {}, std::nullopt, {}, {}, {}, true});
  auto collection = builder.load();
  // A user package beats an equal repository version.
  EXPECT_EQ(chosen(collection, "p", VersionSelector::latest(false)), "2.0.0 user");
  // Rules out both copies of 2.0.0, which leaves 1.0.0 in one and 1.5.0 in two: the highest wins
  // whichever repository holds it.
  const auto below_two = range("<2");
  EXPECT_EQ(chosen(collection, "p", VersionSelector::range(below_two, PrereleaseMode::Never)), "1.5.0 two");
  // The selector's own test keeps yanked user packages out, except by exact version.
  EXPECT_EQ(chosen(collection, "u", VersionSelector::latest(false)), "none");
  const auto one = ver("1.0.0");
  EXPECT_EQ(chosen(collection, "u", VersionSelector::specific_version(one)), "1.0.0 user");

  // A collection with nothing in it gives no match rather than an error.
  CollectionBuilder empty;
  EXPECT_EQ(chosen(empty.load(), "p", VersionSelector::latest(true)), "none");
}

}  // namespace
}  // namespace brumo_vpm::unity_project
