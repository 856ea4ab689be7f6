// The release manifest, release versions and their order, the installer
// arguments of an install scope, and minisign signatures (fixtures made by
// Debian's minisign, see fixtures/README.md).

#include <gtest/gtest.h>

#include <algorithm>

#include "app/updater/minisign.hpp"
#include "app/updater/release.hpp"
#include "base/base64.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::updater {
namespace {

// Checks manifest reading, version order, argument filtering and signature verification, mostly
// with tables of input and expected result, each row run under a trace that names it when it
// fails. The tests share no state and can run in any order. The signature tests read real minisign
// files from the source tree and wrap them in base64, the form in which both the signature and the
// key are handed over. Verification is exercised in one call and in steps, where prepare comes
// first, update takes the data in order and finish gives the verdict.
std::string release_fixture(std::string_view name) {
  return base::testing::TempDir::read_file(std::filesystem::path(QUELB_SOURCE_DIR) / "app/updater/tests/fixtures" /
                                           name);
}
// Minisign files already hold base64 lines; this adds a second layer around the whole file, as the
// manifest's signature field does.
std::string b64(std::string_view text) { return base::base64_encode(text); }

TEST(ReleaseVersion, ReadsStrictSemverAfterLeadingVs) {
  struct Row {
    std::string_view text;
    std::optional<std::string_view> printed;
  };
  // Leading zeros are refused in the three numbers and in numeric prerelease identifiers, so
  // "01.2.0" and "1.2.0-01" fail, but build identifiers keep them and "1.0.0+001" prints
  // unchanged. Only a lower-case "v" is dropped.
  const Row rows[] = {
      {"1.2.0", "1.2.0"},           {"v1.2.0", "1.2.0"},
      {"vv1.2.0", "1.2.0"},         {"1.2.0-beta.1+build.5", "1.2.0-beta.1+build.5"},
      {"1.0.0+001", "1.0.0+001"},   {"V1.2.0", std::nullopt},
      {"1.2", std::nullopt},        {"01.2.0", std::nullopt},
      {"1.2.0.4", std::nullopt},    {" 1.2.0", std::nullopt},
      {"1.2.0-01", std::nullopt},   {"1.2.0-", std::nullopt},
      {"1.2.0-a..b", std::nullopt}, {"1.2.0+", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto version = ReleaseVersion::parse(row.text);
    ASSERT_EQ(version.has_value(), row.printed.has_value());
    if (version) {
      EXPECT_EQ(version->to_string(), *row.printed);
    }
  }
}

TEST(ReleaseVersion, OrdersBuildMetadataToo) {
  // Ascending; each line is above the one before it.
  const std::vector<std::string_view> ascending = {
      "1.1.10-beta.1", "1.1.10-rc.1", "1.1.10",   "1.1.10+1",      "1.1.10+01", "1.1.10+2",
      "1.1.10+2.a",    "1.1.10+a",    "1.1.10+b", "1.1.11-beta.1", "1.1.11",    "1.2.0",
  };
  std::vector<ReleaseVersion> versions;
  for (auto text : ascending) versions.push_back(*ReleaseVersion::parse(text));
  EXPECT_TRUE(std::is_sorted(versions.begin(), versions.end()));
  // is_sorted also accepts equal neighbours, so this loop proves that each version is strictly
  // below the next.
  for (std::size_t i = 1; i < versions.size(); ++i) {
    SCOPED_TRACE(ascending[i]);
    EXPECT_LT(versions[i - 1], versions[i]);
  }
  // Equality goes through the three-way comparison, and the dropped "v" leaves no trace in it.
  EXPECT_EQ(*ReleaseVersion::parse("v1.1.10"), *ReleaseVersion::parse("1.1.10"));
}

TEST(RemoteRelease, ReadsObjectsAndArraysAndSkipsUnknownKeys) {
  const std::string platform = R"({"url":"https://u.example/i","signature":"c2ln","args":["/A"],"extra":[1,{}]})";
  struct Row {
    std::string body;
    std::string version;
    std::optional<std::string> notes;
    std::size_t platforms;
  };
  // The unknown keys "extra" and "pub_date" hold a nested array and a number, so skipping must
  // cope with whole values. The array row gives its platform two values only, url and signature,
  // which is enough because args may be missing. The last row names platform "a" twice and still
  // counts one entry, with blanks around the JSON value.
  const Row rows[] = {
      {R"({"version":"v1.2.0","notes":"n","platforms":{"linux-x86_64":)" + platform + "},\"pub_date\":5}", "1.2.0", "n",
       1},
      {R"({"name":"1.2.0","platforms":{}})", "1.2.0", std::nullopt, 0},
      {R"({"version":"1.2.0","notes":null,"platforms":{}})", "1.2.0", std::nullopt, 0},
      {R"({"version":"1.2.0","notes":"","platforms":{}})", "1.2.0", "", 0},
      {R"(["1.2.0",null,{"a":["https://u.example/a","c2ln"]}])", "1.2.0", std::nullopt, 1},
      {" \n"
       R"({"version":"1.2.0","platforms":{"a":)" +
           platform + R"(,"a":)" + platform + "}} \n",
       "1.2.0", std::nullopt, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    auto release = RemoteRelease::parse(row.body);
    ASSERT_TRUE(release.has_value()) << release.error().to_string();
    EXPECT_EQ(release->version.to_string(), row.version);
    // Absent and null notes both read as no value, while an empty string stays a present, empty
    // text.
    EXPECT_EQ(release->notes, row.notes);
    EXPECT_EQ(release->platforms.size(), row.platforms);
  }
  auto release = RemoteRelease::parse(R"({"version":"1.2.0","platforms":{"linux-x86_64":)" + platform + "}}");
  const auto* entry = release->platform("linux-x86_64");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->url, "https://u.example/i");
  EXPECT_EQ(entry->signature, "c2ln");
  EXPECT_EQ(entry->args, std::vector<std::string>{"/A"});
  EXPECT_EQ(release->platform("windows-x86_64"), nullptr);
  // Missing args read as an empty list, whereas url and signature are required.
  auto without_args = RemoteRelease::parse(R"({"version":"1.2.0","platforms":{"p":{"url":"u","signature":"s"}}})");
  EXPECT_TRUE(without_args->platforms[0].second.args.empty());
}

TEST(RemoteRelease, RefusesTheWholeManifestForAnyFault) {
  struct Row {
    std::string body;
    std::string message;
  };
  // "name" given beside "version" is reported as a duplicate of `version`, since both fill one
  // field. A version of the wrong type (12) and a string that is no complete version ("1.2") give
  // different messages. An array that ends before a required value reports the length it had: 2
  // without the platforms, 1 without the signature.
  const Row rows[] = {
      {R"({"version":"1.2.0","name":"1.2.0","platforms":{}})", "duplicate field `version`"},
      {R"({"version":"1.2.0","platforms":{},"platforms":{}})", "duplicate field `platforms`"},
      {R"({"version":"1.2.0","platforms":{"p":{"url":"u","url":"u","signature":"s"}}})", "duplicate field `url`"},
      {R"({"platforms":{}})", "missing field `version`"},
      {R"({"version":"1.2.0"})", "missing field `platforms`"},
      {R"({"version":"1.2.0","platforms":{"p":{"url":"u"}}})", "missing field `signature`"},
      {R"({"version":"1.2","platforms":{}})", "invalid value: string \"1.2\", expected a semver version"},
      {R"({"version":12,"platforms":{}})", "invalid type: integer `12`, expected a semver version"},
      {R"({"version":"1.2.0","platforms":{"p":{"url":"u","signature":"s","args":"x"}}})",
       "invalid type: string \"x\", expected a sequence"},
      {R"(["1.2.0",null])", "invalid length 2, expected struct RemoteRelease with 3 elements"},
      {R"(["1.2.0",null,{"p":["u"]}])", "invalid length 1, expected struct ReleaseManifestPlatform with 3 elements"},
      {R"("1.2.0")", "invalid type: string \"1.2.0\", expected struct RemoteRelease"},
      {R"({"version":"1.2.0","platforms":{}} {})", "trailing characters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    auto release = RemoteRelease::parse(row.body);
    ASSERT_FALSE(release.has_value());
    EXPECT_EQ(release.error().message(), row.message);
  }
}

TEST(InstallerArguments, FollowTheInstallScope) {
  // "!peruser" lacks the colon and "!perusers:/E" has another word before it, so neither matches a
  // scope and both are dropped like "!other:/D". The empty argument does not begin with "!" and
  // passes in both scopes.
  const std::vector<std::string> args = {"/A", "!peruser:/B", "!machine:/C", "!other:/D", "!peruser", "!perusers:/E",
                                         ""};
  EXPECT_EQ(installer_arguments(args, InstallScope::PerUser), (std::vector<std::string>{"/A", "/B", ""}));
  EXPECT_EQ(installer_arguments(args, InstallScope::Machine), (std::vector<std::string>{"/A", "/C", ""}));
}

TEST(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheKey) {
  const auto data = release_fixture("installer.sh");
  const auto key = b64(release_fixture("release.pub"));
  for (const char* signature : {"installer.sh.minisig", "installer.sh.legacy.minisig"}) {
    SCOPED_TRACE(signature);
    EXPECT_TRUE(verify_signature(data, b64(release_fixture(signature)), key).has_value());
    // Fed in pieces as a download arrives.
    auto check = SignatureCheck::prepare(b64(release_fixture(signature)), key);
    ASSERT_TRUE(check.has_value());
    // Pieces of 7 bytes cut across any line or block boundary; substr shortens the last one to
    // what is left.
    for (std::size_t at = 0; at < data.size(); at += 7) check->update(std::string_view(data).substr(at, 7));
    EXPECT_TRUE(check->finish().has_value());
  }
}

TEST(Minisign, RefusesWhatDoesNotMatch) {
  const auto data = release_fixture("installer.sh");
  const auto key = b64(release_fixture("release.pub"));
  const auto good = release_fixture("installer.sh.minisig");
  // An extra line break at the end still verifies. The padding row below builds on this text, so
  // its failure comes from the missing padding alone.
  ASSERT_TRUE(verify_signature(data, b64(good + "\n"), key).has_value());
  std::string other_comment = good;
  // The replacement has the same length and touches only the comment's text, so the file keeps its
  // form and just the signed comment differs.
  other_comment.replace(other_comment.find("quelb test installer"), 5, "QUELB");
  std::string bad_algorithm = good;
  {
    // Skips the first line, the untrusted comment, and takes the second, which holds the
    // signature. Its first two decoded bytes name the algorithm; changing the second yields an
    // unknown name. The byte count is unchanged, so the encoded line keeps its length.
    auto lines = good.substr(good.find('\n') + 1);
    auto line = lines.substr(0, lines.find('\n'));
    auto bytes = *base::base64_decode(line);
    bytes[1] = 'X';
    bad_algorithm.replace(good.find(line), line.size(), base::base64_encode(bytes));
  }
  struct Row {
    const char* name;
    std::string data, signature, key;
    UpdaterError::Kind kind;
    std::string detail;
  };
  const std::string non_utf8 = b64("\xFF\xFE not text");
  // The kind tells how far the input got: Base64Decode for a broken outer layer, SignatureUtf8
  // when the decoded bytes are not text, Signature for everything after that. Symbol 33 is the
  // code of "!". Both rows with bytes that are not text expect the signature argument as the
  // detail, also when the key is the one that fails.
  const Row rows[] = {
      {"changed data", data + " ", b64(good), key, UpdaterError::Kind::Signature, std::string(kVerificationFailed)},
      {"changed trusted comment", data, b64(other_comment), key, UpdaterError::Kind::Signature,
       std::string(kVerificationFailed)},
      {"another key", data, b64(release_fixture("installer.sh.other.minisig")), key, UpdaterError::Kind::Signature,
       std::string(kOtherKey)},
      {"another algorithm", data, b64(bad_algorithm), key, UpdaterError::Kind::Signature,
       std::string(kUnexpectedAlgorithm)},
      {"not a signature file", data, b64("hello"), key, UpdaterError::Kind::Signature, std::string(kInvalidEncoding)},
      {"not base64", data, "!!!!", key, UpdaterError::Kind::Base64Decode, "Invalid symbol 33, offset 0."},
      // One more line break makes a text whose base64 ends in padding.
      {"padding left out", data, b64(good + "\n").substr(0, b64(good + "\n").find('=')), key,
       UpdaterError::Kind::Base64Decode, "Invalid padding"},
      {"signature not text", data, non_utf8, key, UpdaterError::Kind::SignatureUtf8, non_utf8},
      {"key not text", data, b64(good), non_utf8, UpdaterError::Kind::SignatureUtf8, b64(good)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto verified = verify_signature(row.data, row.signature, row.key);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().kind, row.kind);
    EXPECT_EQ(verified.error().detail, row.detail);
  }
  EXPECT_EQ((UpdaterError{UpdaterError::Kind::SignatureUtf8, "abc"}.message()), "signature utf8 error: abc");
}

}  // namespace
}  // namespace quelb::updater
