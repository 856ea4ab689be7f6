/*
 * Builds small `.unitypackage` archives in memory, imports them into a throwaway project folder,
 * and compares the resulting file tree, error message and logged warnings with what is expected.
 * The fixture owns the project and sends a package either through the streaming zlib import or
 * through the read-ahead one, so one archive can be tried both ways. Refused archives must leave
 * the project tree as it was, which works because placing starts only after the whole archive has
 * been read and checked. A larger generated package, damaged at different offsets, compares the
 * two decoders with each other.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "app/templates/testing/unitypackage_writer.hpp"
#include "app/templates/unitypackage.hpp"
#include "base/log.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/tar/file_source.hpp"
#include "core/tar/gzip.hpp"

namespace quelb::templates {
namespace {

namespace fs = std::filesystem;
using brumo_vpm::io::ProjectFolderIo;
using testing::TestAsset;
using testing::unitypackage_bytes;
using testing::UnityPackageWriter;

// These must be exactly 32 lower-case hex digits. With another length or an upper-case letter the
// members would not count as parts of an asset, and the import would pass over them without an
// error.
constexpr std::string_view kGuidA = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kGuidB = "fedcba9876543210fedcba9876543210";
constexpr std::string_view kGuidC = "00000000000000000000000000000001";

class UnityPackageTest : public ::testing::Test {
 protected:
  UnityPackageTest() : io(dir.path()) {
    // Gives the project a file outside Assets and Packages. It appears in every `tree()` result,
    // so an import that touched it would be noticed.
    dir.write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  }

  base::IoResult<void> import(std::string_view package, const UnityPackageLimits& limits = {}) {
    return import_with(io, package, limits);
  }
  // Through zlib as the bytes come, or read ahead from a source that can start over.
  base::IoResult<void> import_with(const brumo_vpm::io::EnvironmentIo& through, std::string_view package,
                                   const UnityPackageLimits& limits = {}, bool read_ahead = false) {
    // The span borrows the characters of `package`; both sources below live only within this call,
    // while the caller's text is still there.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    // The type of `source` picks the overload of `extract_unity_package`: a rewindable source goes
    // to the read-ahead import, which can fall back to zlib, while a plain byte source is read
    // through zlib from the start.
    if (read_ahead) {
      brumo_vpm::tar::BytesSource source(bytes);
      return extract_unity_package(through, source, limits);
    }
    brumo_vpm::zip::MemorySource source(bytes);
    return extract_unity_package(through, source, limits);
  }
  // The project without its (always empty) Library folder.
  std::map<std::string, std::string> tree() const {
    auto all = base::testing::folder_tree(dir.path());
    // Drops only the entry of the folder itself. A temporary folder left inside would still show
    // under its own longer key and break the comparison. Before the first import there is no such
    // entry, and erasing a missing key does nothing.
    all.erase("Library");
    return all;
  }

  // Must stay declared before `io`: members are initialised in declaration order, and `io` is
  // built from `dir.path()`.
  base::testing::TempDir dir;
  ProjectFolderIo io;
};

TEST_F(UnityPackageTest, PlacesFilesFoldersAndTheirMetaFiles) {
  dir.write("Assets/Existing.cs", "old");
  // One asset of each sort. A's pathname has a second line, "00", which is cut at the newline. B
  // has no content, so its path becomes a folder with a meta file beside it. C lands on a file
  // that already exists and replaces its "old" with "new".
  const std::string package = unitypackage_bytes({
      {std::string(kGuidA), "Assets/Scripts/Tool.cs\n00", "guid: a\n", "class Tool {}"},
      {std::string(kGuidB), "Assets/Art", "guid: b\n", std::nullopt},
      {std::string(kGuidC), "Assets/Existing.cs", "guid: c\n", "new"},
  });
  auto imported = import(package);
  ASSERT_TRUE(imported.has_value()) << imported.error().describe();
  EXPECT_TRUE(fs::is_empty(dir / "Library"));
  // Compares the whole map, so a file too many fails the test just as a missing one does.
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{
                        {"Assets", "<dir>"},
                        {"Assets/Art", "<dir>"},
                        {"Assets/Art.meta", "guid: b\n"},
                        {"Assets/Existing.cs", "new"},
                        {"Assets/Existing.cs.meta", "guid: c\n"},
                        {"Assets/Scripts", "<dir>"},
                        {"Assets/Scripts/Tool.cs", "class Tool {}"},
                        {"Assets/Scripts/Tool.cs.meta", "guid: a\n"},
                        {"ProjectSettings", "<dir>"},
                        {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"},
                    }));
}

TEST_F(UnityPackageTest, MemberPathsAreReadLikeTheirPlainForm) {
  brumo_vpm::zip::StringSink sink;
  UnityPackageWriter writer(sink);
  const std::string a(kGuidA);
  // These three spellings all reduce to GUID and name. In "x/../<guid>//pathname", "x" is taken
  // away again by ".." and the empty part is dropped. The content also comes before its pathname,
  // so it has to wait in the temporary folder under its GUID until the archive is read.
  ASSERT_TRUE(writer.add_member("./" + a + "/asset", "A").has_value());
  ASSERT_TRUE(writer.add_member(a + "\\asset.meta", "meta a").has_value());
  ASSERT_TRUE(writer.add_member("x/../" + a + "//pathname", "Packages/com.example/a.txt").has_value());
  // Upper-case GUIDs, deeper paths and other names are not asset members.
  ASSERT_TRUE(writer.add_member("0123456789ABCDEF0123456789ABCDEF/pathname", "Assets/upper").has_value());
  // Turned away by its name alone: the GUID and the depth are right. The next member has three
  // parts instead of two, and "././@LongLink" shrinks to a single part.
  ASSERT_TRUE(writer.add_member(a + "/preview.png", "png").has_value());
  ASSERT_TRUE(writer.add_member("deeper/" + a + "/asset", "other").has_value());
  ASSERT_TRUE(writer.add_member("././@LongLink", "long name").has_value());
  ASSERT_TRUE(writer.finish().has_value());
  auto imported = import(sink.text);
  ASSERT_TRUE(imported.has_value()) << imported.error().describe();
  auto files = tree();
  EXPECT_EQ(files["Packages/com.example/a.txt"], "A");
  EXPECT_EQ(files["Packages/com.example/a.txt.meta"], "meta a");
  // `contains` adds nothing to the map, unlike the `[]` used above, which would insert an empty
  // text for a missing path and then fail the comparison.
  EXPECT_FALSE(files.contains("Assets/upper"));
}

TEST_F(UnityPackageTest, PathsOutsideAssetsAndPackagesAreLeftOut) {
  // Must be alive before the import, since the warnings are logged during it, once the archive has
  // been read.
  base::ScopedLogCapture logs;
  auto imported = import(unitypackage_bytes({
      {std::string(kGuidA), "ProjectSettings/ProjectVersion.txt", "m", "m_EditorVersion: 1.0.0f1\n"},
      {std::string(kGuidB), "Assets/kept.txt", "m", "kept"},
  }));
  ASSERT_TRUE(imported.has_value()) << imported.error().describe();
  EXPECT_EQ(dir.read("ProjectSettings/ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1\n");
  EXPECT_EQ(dir.read("Assets/kept.txt"), "kept");
  // Comparing the full list also shows that the warning comes exactly once and that the kept asset
  // causes none.
  EXPECT_EQ(logs.sink().messages(base::LogLevel::Warn),
            std::vector<std::string>{fmt::format("asset is not under Assets or Packages: {}: "
                                                 "ProjectSettings/ProjectVersion.txt",
                                                 kGuidA)});
}

// A GNU sparse member for `path` that stores nothing and claims `real_size`
// bytes of holes: a few hundred bytes of archive that expand without end.
brumo_vpm::tar::HeaderBlock sparse_header(const std::string& path, std::uint64_t real_size) {
  namespace tar = brumo_vpm::tar;
  tar::HeaderBlock header = tar::make_header({.name = path, .size = 0, .type_flag = tar::kTypeGnuSparse});
  // Eleven octal digits with leading zeros: 64 MiB, or 67108864, becomes "00400000000".
  const std::string size = fmt::format("{:011o}", real_size);
  std::memcpy(header.data() + tar::kGnuRealSizeField.offset, size.data(), size.size());
  // Has to follow the size, because the checksum covers the header's bytes. With a stale one the
  // reader would report a checksum mismatch, and the refusal of sparse members would not be
  // reached.
  const std::string checksum = fmt::format("{:06o}", tar::header_checksum(header));
  std::memcpy(header.data() + tar::kChecksumField.offset, checksum.data(), checksum.size());
  return header;
}

// Every refused archive places nothing and leaves no temporary folder.
TEST_F(UnityPackageTest, HostileAndDamagedArchivesPlaceNothing) {
  const std::string a(kGuidA);
  // Uses EXPECT because ASSERT needs a function returning void. With `end_marker` false the
  // archive stops without its closing zero blocks.
  auto package = [](const std::function<void(UnityPackageWriter&)>& fill, bool end_marker = true) {
    brumo_vpm::zip::StringSink sink;
    UnityPackageWriter writer(sink);
    fill(writer);
    EXPECT_TRUE(writer.finish(end_marker).has_value());
    return std::move(sink.text);
  };
  // The asset under test is followed by a good one, so a row also shows that "Assets/ok" is not
  // placed when its neighbour is refused.
  auto one = [&](std::string pathname) {
    return unitypackage_bytes(
        {{a, std::move(pathname), "meta", "data"}, {std::string(kGuidB), "Assets/ok", "m", "ok"}});
  };
  auto bad_checksum = [&] {
    auto header = brumo_vpm::tar::make_header({.name = a + "/asset", .size = 4});
    // Flips a bit after the checksum was computed: the name's first character turns from '0' to
    // '1', which is still a valid GUID digit, so only the checksum gives the change away.
    header[0] ^= 1;
    return package([&](UnityPackageWriter& w) { (void)w.add_raw(header, "data"); });
  };
  // Zeros, which gzip shrinks a thousandfold: small archives, large expansions.
  const std::string zeros(4 << 20, '\0');
  // The two plain members complete the asset, leaving the sparse header as the only reason to
  // refuse. With the path "elsewhere" it belongs to no asset, yet is refused too, since expansion
  // is checked before members are sorted into assets.
  auto sparse = [&](const std::string& path) {
    return package([&](UnityPackageWriter& w) {
      (void)w.add_raw(sparse_header(path, 64 << 20), "");
      (void)w.add_member(a + "/asset.meta", "m");
      (void)w.add_member(a + "/pathname", "Assets/x");
    });
  };
  // A member of an asset that is no plain file (a link, a hard link, a
  // folder), then an asset whose path walks through the name it stood for.
  auto odd_member = [&](std::string_view member, char type, std::string link_name) {
    return package([&](UnityPackageWriter& w) {
      const std::string path = a + "/" + std::string(member);
      const bool pathname = member == "pathname";
      (void)w.add_raw(brumo_vpm::tar::make_header({.name = path, .type_flag = type, .link_name = link_name}), "");
      // Adds the members that the odd one does not stand for, as plain files. The asset is then
      // complete and without duplicates, and only the member's type can be refused.
      if (member != "asset") (void)w.add_member(a + "/asset", "data");
      if (member != "asset.meta") (void)w.add_member(a + "/asset.meta", "m");
      if (!pathname) (void)w.add_member(a + "/pathname", "Assets/lnk");
      (void)w.add_asset(kGuidB, "Assets/lnk/outside.txt", "m", "through the link");
    });
  };
  const auto not_regular = [&](std::string_view member) {
    return fmt::format("member of {} is not a regular file: {}/{}", a, a, member);
  };
  std::string corrupt_gzip = one("Assets/x");
  // Damages the middle of the compressed stream. What the decoder reports depends on where it
  // trips, so this row expects a failure but no particular text.
  corrupt_gzip[corrupt_gzip.size() / 2] ^= 0x5A;

  struct Row {
    const char* name;
    std::string package;
    // The exact message, or empty to accept any failure.
    std::string error;
    // Rows tighten one limit to just below what they carry. "meta" has 4 bytes against `max_meta`
    // 3, and "Assets/xyz" has 10 against `max_pathname` 9. With `max_held` 6, "Assets/x" with its
    // 8 bytes cannot fit, whether or not the meta is already held. Under a `max_total` of 6 MiB
    // the first 4 MiB asset passes and the second goes over.
    UnityPackageLimits limits = {};
  };
  // The checks on a pathname run in a fixed order, UTF-8, then banned characters, then path parts,
  // and the first to fail gives the message. An asset lacking both pathname and meta is likewise
  // reported for its pathname.
  std::vector<Row> rows = {
      {"parent part", one("Assets/../../outside.txt"), "bad pathname for " + a + " (possible path traversal)"},
      {"backslash parent part", one("Assets\\..\\..\\outside.txt"),
       "bad pathname for " + a + " (possible path traversal)"},
      {"mixed separators", one("Assets/sub\\..\\..\\..\\x"), "bad pathname for " + a + " (possible path traversal)"},
      {"dot part", one("Assets/./x"), "bad pathname for " + a + " (possible path traversal)"},
      {"empty part", one("Assets//x"), "bad pathname for " + a + " (possible path traversal)"},
      {"trailing slash", one("Assets/x/"), "bad pathname for " + a + " (possible path traversal)"},
      {"empty first line", one("Assets/\n.."), "bad pathname for " + a + " (possible path traversal)"},
      {"absolute", one("/Assets/x"), "bad pathname for " + a + " (possible path traversal)"},
      {"colon", one("Assets/C:x"), "bad pathname for " + a + " (banned chars)"},
      {"question mark", one("Assets/x?"), "bad pathname for " + a + " (banned chars)"},
      {"not utf-8", one("Assets/\xff"), "non-utf8 pathname for " + a},
      {"duplicate meta", package([&](UnityPackageWriter& w) {
         (void)w.add_member(a + "/asset.meta", "one");
         (void)w.add_member(a + "/asset.meta", "two");
       }),
       "duplicate asset.meta for " + a},
      {"duplicate asset", package([&](UnityPackageWriter& w) {
         (void)w.add_member(a + "/asset", "one");
         (void)w.add_member(a + "/asset", "two");
       }),
       "duplicate asset for " + a},
      {"duplicate pathname", package([&](UnityPackageWriter& w) {
         (void)w.add_member(a + "/pathname", "Assets/one");
         (void)w.add_member(a + "/pathname", "Assets/two");
       }),
       "duplicate pathname for " + a},
      {"no pathname", package([&](UnityPackageWriter& w) { (void)w.add_member(a + "/asset", "data"); }),
       "no pathname for " + a},
      {"no metadata", package([&](UnityPackageWriter& w) { (void)w.add_member(a + "/pathname", "Assets/x"); }),
       "no metadata for Assets/x (" + a + ")"},
      {"large meta", one("Assets/x"), "asset.meta too large for " + a, {.max_meta = 3}},
      {"large pathname", one("Assets/xyz"), "pathname too large for " + a, {.max_pathname = 9}},
      {"too much held", one("Assets/x"), "pathname too large for " + a, {.max_held = 6}},
      {"sparse asset", sparse(a + "/asset"), "sparse archive member refused: " + a + "/asset"},
      {"sparse member of no asset", sparse("elsewhere"), "sparse archive member refused: elsewhere"},
      {"asset over its limit",
       unitypackage_bytes({{a, "Assets/x", "m", zeros}}),
       fmt::format("asset too large for {} ({} bytes, at most {})", a, zeros.size(), 1 << 20),
       {.max_asset = 1 << 20}},
      {"package over its limit",
       unitypackage_bytes({{a, "Assets/x", "m", zeros}, {std::string(kGuidB), "Assets/y", "m", zeros}}),
       fmt::format("package too large: it expands to more than {} bytes", 6 << 20),
       {.max_total = 6 << 20}},
      {"link asset to a folder outside", odd_member("asset", brumo_vpm::tar::kTypeSymlink, "../.."),
       not_regular("asset")},
      {"link asset to a file outside", odd_member("asset", brumo_vpm::tar::kTypeSymlink, "/etc/passwd"),
       not_regular("asset")},
      {"hard link asset", odd_member("asset", brumo_vpm::tar::kTypeHardLink, "/etc/passwd"), not_regular("asset")},
      {"folder asset member", odd_member("asset", brumo_vpm::tar::kTypeDirectory, ""), not_regular("asset")},
      {"link meta", odd_member("asset.meta", brumo_vpm::tar::kTypeSymlink, "/etc/passwd"), not_regular("asset.meta")},
      {"link pathname", odd_member("pathname", brumo_vpm::tar::kTypeSymlink, "/etc/passwd"), not_regular("pathname")},
      {"checksum", bad_checksum(), "archive header checksum mismatch"},
      {"no end marker", package([&](UnityPackageWriter& w) { (void)w.add_asset(a, "Assets/x", "m", "d"); }, false),
       "unexpected end of file"},
      {"corrupt gzip", corrupt_gzip, ""},
  };
  for (const auto& row : rows) {
    for (const bool read_ahead : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", row.name, read_ahead ? ", read ahead" : ""));
      const auto before = tree();
      auto imported = import_with(io, row.package, row.limits, read_ahead);
      // Stops the test at the first package that gets in, because its files would stay in the
      // project that the later rows share.
      ASSERT_FALSE(imported.has_value());
      if (!row.error.empty()) {
        EXPECT_EQ(imported.error().message(), row.error);
      }
      EXPECT_EQ(tree(), before);
      EXPECT_TRUE(fs::is_empty(dir / "Library"));
      // "Assets/../../outside.txt" would resolve to a file beside the project folder, which
      // `tree()` does not cover, so that place is looked at separately.
      EXPECT_FALSE(fs::exists(dir.path().parent_path() / "outside.txt"));
    }
  }
}

// A package of some MiB, more than the read-ahead decoder hands out before
// the damage that the rows below put into it at different places.
std::string sizable_package(bool padded_end = true) {
  brumo_vpm::zip::StringSink sink;
  UnityPackageWriter writer(sink);
  // A fixed seed gives the same text on each run, and the random numbers keep it from compressing
  // to almost nothing, so that damage at a fraction of the size falls inside real data.
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i) {
    std::string content;
    while (content.size() < 100000) content += fmt::format("line {} of asset {}\n", random() % 100000, i);
    // Pads the number to the 32 digits a GUID needs: `i` = 0 gives 31 zeros and "1", `i` = 39 ends
    // in "28".
    const std::string guid = fmt::format("{:032x}", i + 1);
    // One asset outside Assets and Packages, early: it is logged once.
    const std::string pathname = i == 1 ? "Library/outside.txt" : fmt::format("Assets/Data/file{}.txt", i);
    EXPECT_TRUE(writer.add_asset(guid, pathname, "guid: " + guid + "\n", content).has_value());
  }
  if (padded_end) {
    EXPECT_TRUE(writer.finish().has_value());
  } else {
    // A single zero block ends the archive, and the gzip member with it.
    EXPECT_TRUE(writer.add_raw(brumo_vpm::tar::HeaderBlock{}, "").has_value());
    EXPECT_TRUE(writer.finish(false).has_value());
  }
  return std::move(sink.text);
}

// Whatever becomes of a package read through zlib, reading it ahead gives
// the same: the same error, or the same files, and the same warnings.
TEST_F(UnityPackageTest, ReadingAheadEndsAsReadingThroughZlib) {
  const std::string good = sizable_package();
  const std::string unpadded = sizable_package(false);
  // Takes the package by value, so `good` stays whole for the other rows. XOR with a non-zero
  // value changes each of the 16 bytes; `at + 16` must not pass the end.
  auto flipped = [](std::string package, std::size_t at) {
    for (std::size_t i = 0; i < 16; ++i) package[at + i] ^= static_cast<char>(0xA5);
    return package;
  };
  // A gzip member ends in eight bytes, the CRC-32 and then the length. This flips one bit of the
  // CRC: the data still decodes, and only the closing check can notice.
  auto trailer_damaged = [](std::string package) {
    package[package.size() - 8] ^= 1;
    return package;
  };
  // The archive in two gzip members, split inside an asset.
  auto two_members = [&] {
    brumo_vpm::zip::MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()));
    brumo_vpm::tar::GzipDecoder decoder(source);
    std::string plain;
    std::array<std::uint8_t, 65536> buffer;
    for (auto got = decoder.read(buffer.data(), buffer.size()); got && *got > 0;
         got = decoder.read(buffer.data(), buffer.size())) {
      plain.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    // A tar archive is a multiple of 512 bytes long, so half of it is a multiple of 256. Adding
    // 123 puts the split at 123 or 379 bytes into a block, never on a block's edge.
    const std::size_t half = plain.size() / 2 + 123;
    return brumo_vpm::tar::gzip_bytes(std::string_view(plain).substr(0, half)) +
           brumo_vpm::tar::gzip_bytes(std::string_view(plain).substr(half));
  };
  // Whether the import succeeds, where the row's damage decides it. What
  // follows the end marker is not read, unless zlib reaches it on its own.
  const struct {
    const char* name;
    std::string package;
    // Without a value, the row only asks that both ways of reading agree.
    std::optional<bool> imports;
  } rows[] = {
      {"whole", good, true},
      {"damaged early", flipped(good, good.size() / 10), std::nullopt},
      {"damaged in the middle", flipped(good, good.size() / 2), std::nullopt},
      {"damaged late", flipped(good, good.size() * 9 / 10), std::nullopt},
      {"cut in the middle", good.substr(0, good.size() / 2), false},
      {"cut in the trailer", good.substr(0, good.size() - 3), true},
      {"trailer cut off", good.substr(0, good.size() - 8), std::nullopt},
      {"cut just before the trailer", good.substr(0, good.size() - 9), std::nullopt},
      {"unpadded end marker, trailer cut off", unpadded.substr(0, unpadded.size() - 8), std::nullopt},
      {"damaged trailer", trailer_damaged(good), true},
      {"damaged trailer right after the end marker", trailer_damaged(unpadded), false},
      {"unpadded end marker", unpadded, true},
      {"two gzip members", two_members(), true},
      {"garbage after the member", good + "garbage", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    struct Outcome {
      std::string error;
      std::map<std::string, std::string> files;
      std::vector<std::string> warnings;
    };
    auto outcome = [&](bool read_ahead) {
      // Each reading gets its own project and log capture, so files or warnings of the first
      // cannot hide a difference in the second.
      base::testing::TempDir project;
      ProjectFolderIo project_io(project.path());
      base::ScopedLogCapture logs;
      auto imported = import_with(project_io, row.package, {}, read_ahead);
      // An empty error stands for success. The tree is taken after failures too, and here it
      // includes the Library folder.
      Outcome out{imported ? "" : imported.error().message(), base::testing::folder_tree(project.path()),
                  logs.sink().messages(base::LogLevel::Warn)};
      return out;
    };
    const Outcome zlib = outcome(false);
    const Outcome ahead = outcome(true);
    EXPECT_EQ(ahead.error, zlib.error);
    // Not EXPECT_EQ, which would print both maps on a mismatch, with about 4 MB of content in
    // each.
    EXPECT_TRUE(ahead.files == zlib.files);
    // The package holds one asset outside Assets and Packages. When the read-ahead import starts
    // over it meets that asset twice, and the warning must still come once.
    EXPECT_EQ(ahead.warnings, zlib.warnings);
    // Asks whether the row has an expectation at all, not whether that expectation is true.
    if (row.imports) {
      EXPECT_EQ(zlib.error.empty(), *row.imports) << zlib.error;
    }
  }
}

TEST_F(UnityPackageTest, AFailedPlacementKeepsWhatWasPlacedAndRemovesTheTemporaryFolder) {
  auto inner = std::make_shared<ProjectFolderIo>(dir.path());
  brumo_vpm::io::testing::FaultyEnvironmentIo faulty(inner);
  // Placing renames `<temporary folder>/<guid>` to the destination, so the GUID singles out the
  // second asset's rename. Assets are placed one after another with no rollback, and the first is
  // already in the project by then.
  faulty.fail(brumo_vpm::io::testing::IoOp::Rename, base::IoError(base::IoErrorKind::Other, "disk on fire"),
              std::string(kGuidB));
  auto imported = import_with(faulty, unitypackage_bytes({
                                          {std::string(kGuidA), "Assets/first.txt", "m", "1"},
                                          {std::string(kGuidB), "Assets/second.txt", "m", "2"},
                                      }));
  ASSERT_FALSE(imported.has_value());
  // The placement's own error is returned, even though the temporary folder is removed afterwards.
  EXPECT_EQ(imported.error().message(), "disk on fire");
  EXPECT_EQ(dir.read("Assets/first.txt"), "1");
  EXPECT_FALSE(fs::exists(dir / "Assets/second.txt"));
  EXPECT_TRUE(fs::is_empty(dir / "Library"));
}

}  // namespace
}  // namespace quelb::templates
