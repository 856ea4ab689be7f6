/*
 * Exercises path handling that works on text alone, so Windows rules and POSIX rules can both be
 * checked on one system. Each test runs a table of literal paths through one operation of
 * windows:: or posix::, and some tables repeat an input under both to show where the rules part.
 * Component lists are turned into one string by describe so that a row can state them. The last
 * tests leave plain text and cover the step between std::filesystem::path and UTF-8, where a name
 * may not be convertible.
 */
#include "base/paths.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"

namespace base::paths {
namespace {

// "[C:] R a .. b": a prefix in brackets, R for the root, other components as text.
std::string describe(const std::vector<Component>& parts) {
  // Names are quoted so that a separator inside one stays visible: 'a/b' is a single name, 'a' 'b'
  // are two. The root prints as R whichever separator was written.
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ' ';
    switch (part.kind) {
      case ComponentKind::Prefix: out += "[" + std::string(part.text) + "]"; break;
      case ComponentKind::RootDir: out += "R"; break;
      case ComponentKind::CurDir: out += "."; break;
      case ComponentKind::ParentDir: out += ".."; break;
      case ComponentKind::Normal: out += "'" + std::string(part.text) + "'"; break;
    }
  }
  return out;
}

TEST(WindowsPaths, ClassifiesPrefixes) {
  struct Row {
    std::string_view path;
    PathKind kind;
    bool absolute;
    bool root;
  };
  // Having a root and being absolute are separate answers. "\\a" has a root but lacks a drive, and
  // "D:a" has a drive but depends on that drive's current folder, so neither is absolute. UNC,
  // verbatim and device paths count as both, even with nothing after the prefix. A drive is a
  // letter, so "1:\\x" is just a relative path.
  const Row rows[] = {
      {"", PathKind::Relative, false, false},
      {"a\\b", PathKind::Relative, false, false},
      {".\\a", PathKind::Relative, false, false},
      {"1:\\x", PathKind::Relative, false, false},
      {"\\a", PathKind::RootRelative, false, true},
      {"/a", PathKind::RootRelative, false, true},
      // Two leading separators make a UNC path even without a server or share.
      {"\\\\server", PathKind::Unc, true, true},
      {"//", PathKind::Unc, true, true},
      {"D:a", PathKind::DriveRelative, false, false},
      {"D:", PathKind::DriveRelative, false, false},
      {"C:\\x", PathKind::DriveAbsolute, true, true},
      {"C:/x", PathKind::DriveAbsolute, true, true},
      {"z:\\", PathKind::DriveAbsolute, true, true},
      {"\\\\server\\share\\x", PathKind::Unc, true, true},
      {"//server/share", PathKind::Unc, true, true},
      {"\\\\?\\C:\\x", PathKind::VerbatimDisk, true, true},
      {"\\\\?\\UNC\\server\\share\\x", PathKind::VerbatimUnc, true, true},
      {"\\\\?\\Volume{1}\\x", PathKind::Verbatim, true, true},
      {"//?/C:/x", PathKind::Unc, true, true},  // verbatim only with backslashes
      {"\\\\.\\COM1", PathKind::Device, true, true},
      {"//./pipe/x", PathKind::Device, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // On a mismatch the streamed text names the kind that classify really gave.
    EXPECT_EQ(windows::classify(row.path), row.kind) << to_string(windows::classify(row.path));
    EXPECT_EQ(windows::is_absolute(row.path), row.absolute);
    EXPECT_EQ(windows::has_root(row.path), row.root);
  }
}

TEST(WindowsPaths, PrefixText) {
  struct Row {
    std::string_view path;
    PrefixKind kind;
    std::string_view text;
  };
  // The text is the part of the input up to the end of the prefix, with its separators and letter
  // case unchanged. The root separator after it is not included: "//srv/sh/x" gives "//srv/sh".
  const Row rows[] = {
      {"C:x", PrefixKind::Disk, "C:"},
      {"\\\\srv\\sh\\x\\y", PrefixKind::Unc, "\\\\srv\\sh"},
      {"//srv/sh/x", PrefixKind::Unc, "//srv/sh"},
      {"\\\\?\\UNC\\srv\\sh\\x", PrefixKind::VerbatimUnc, "\\\\?\\UNC\\srv\\sh"},
      {"\\\\?\\c:", PrefixKind::VerbatimDisk, "\\\\?\\c:"},
      {"\\\\?\\c:/x", PrefixKind::Verbatim, "\\\\?\\c:/x"},  // "/" is no separator there
      {"\\\\.\\pipe\\name", PrefixKind::Device, "\\\\.\\pipe"},
      // The share may be missing; the separator where it would start stays.
      {"\\\\srv\\", PrefixKind::Unc, "\\\\srv\\"},
      {"\\\\srv", PrefixKind::Unc, "\\\\srv"},
      {"\\\\?\\UNC\\srv\\\\x", PrefixKind::VerbatimUnc, "\\\\?\\UNC\\srv\\"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto prefix = windows::prefix(row.path);
    // Has to be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(prefix.has_value());
    EXPECT_EQ(prefix->kind, row.kind);
    EXPECT_EQ(prefix->text, row.text);
  }
  // One leading separator is a root, not a prefix.
  EXPECT_FALSE(windows::prefix("\\x").has_value());
}

TEST(WindowsPaths, Components) {
  struct Row {
    std::string_view path;
    std::string_view parts;
  };
  // Doubled and trailing separators yield no component. A "." survives only at the very start or
  // right after a drive, as in "C:.\\x"; elsewhere it is dropped, except in verbatim paths. A ".."
  // is always reported and never cancels the name before it, which is left to normalize.
  const Row rows[] = {
      {"", ""},
      {"C:/a/./b/../c", "[C:] R 'a' 'b' .. 'c'"},
      {"a//b\\\\c\\", "'a' 'b' 'c'"},
      {"./a/.", ". 'a'"},
      {".", "."},
      {"..\\a", ".. 'a'"},
      {"C:.\\x", "[C:] . 'x'"},
      {"/a", "R 'a'"},
      {"\\\\server\\share\\x", "[\\\\server\\share] R 'x'"},
      {"\\\\server\\share", "[\\\\server\\share]"},
      {"\\\\server\\\\x", "[\\\\server\\] R 'x'"},  // a root after a missing share
      // Verbatim paths are taken literally: "/" is a name character, "." stays.
      {"\\\\?\\C:\\a/b\\.\\..", "[\\\\?\\C:] R 'a/b' . .."},
      {"\\\\?\\UNC\\srv\\sh\\x", "[\\\\?\\UNC\\srv\\sh] R 'x'"},
      {"\\\\.\\COM1", "[\\\\.\\COM1]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(describe(windows::components(row.path)), row.parts);
  }
}

TEST(WindowsPaths, Join) {
  struct Row {
    std::string_view base;
    std::string_view path;
    std::string_view joined;
  };
  // The separator put in is a backslash even when the base uses "/", and none is added after a
  // bare "C:", since "C:\\b" would be a different, absolute path. An empty path still adds a
  // trailing separator. On a verbatim base the added path is split at "/" too: "b/../c/./d" adds
  // b, removes it again, adds c, skips "." and adds d.
  const Row rows[] = {
      {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:/a", "b/c", "C:/a\\b/c"},
      {"C:", "b", "C:b"},
      {"", "b", "b"},
      {"C:\\a", "", "C:\\a\\"},
      {"a", "..\\b", "a\\..\\b"},  // joining does not clean up
      // An absolute path, or any path with a prefix, replaces the base.
      {"C:\\a", "D:\\x", "D:\\x"},
      {"C:\\a", "\\\\srv\\sh\\x", "\\\\srv\\sh\\x"},
      {"C:\\a", "D:x", "D:x"},
      // A root-relative path keeps the drive or share of the base.
      {"C:\\a\\b", "\\x", "C:\\x"},
      {"C:a", "/x", "C:/x"},
      {"\\\\srv\\sh\\a", "\\x", "\\\\srv\\sh\\x"},
      {"a\\b", "\\x", "\\x"},
      // Verbatim bases cannot hold "." or "..", so they are resolved.
      {"\\\\?\\C:\\a", "b/../c/./d", "\\\\?\\C:\\a\\c\\d"},
      {"\\\\?\\C:\\a", "..\\..\\x", "\\\\?\\C:\\x"},
      {"\\\\?\\C:\\a\\b", "\\x", "\\\\?\\C:\\x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.base) + " + " + std::string(row.path));
    EXPECT_EQ(windows::join(row.base, row.path), row.joined);
  }
}

TEST(WindowsPaths, Normalize) {
  struct Row {
    std::string_view path;
    std::string_view normal;
  };
  // Each ".." removes the name before it, and one with nothing to remove is dropped, even in a
  // relative path: "a\\..\\..\\b" becomes a, nothing, nothing, then b. So "..\\a" and "a" give the
  // same result, and callers cannot tell from it that the input climbed. Separators come out as
  // backslashes except inside the prefix. The result may be empty, and a leading ".\\" is kept
  // where the first name would otherwise read as a drive.
  const Row rows[] = {
      {"C:/a/./b/../c", "C:\\a\\c"},
      {"C:\\..\\..\\a", "C:\\a"},
      {"C:..\\a", "C:a"},
      {"C:", "C:"},
      {"C:/", "C:\\"},
      {"a\\..\\..\\b", "b"},
      {"..\\a", "a"},
      {"a\\b\\..", "a"},
      {"a\\..", ""},
      {"", ""},
      {"./a", "a"},
      {"./C:x", ".\\C:x"},  // a name with a colon, not the drive C:
      {"a\\..\\C:x", ".\\C:x"},
      {"/a//b/", "\\a\\b"},
      {"\\..\\a", "\\a"},
      {"\\\\srv\\sh\\a\\..\\..\\b", "\\\\srv\\sh\\b"},
      {"//srv/sh/a", "//srv/sh\\a"},  // a prefix is kept as written
      {"\\\\srv", "\\\\srv"},         // still UNC, not the root-relative "\srv"
      {"\\\\srv\\", "\\\\srv\\"},
      {"\\\\srv\\\\a\\..\\b", "\\\\srv\\\\b"},  // "b" stays below the root, not the share
      {"\\\\?\\C:\\a\\.\\b\\..\\c", "\\\\?\\C:\\a\\c"},
      {"\\\\?\\C:\\a/\\b", "\\\\?\\C:\\a/\\b"},  // "a/" and "b" stay two names
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(windows::normalize(row.path), row.normal);
  }
}

// Shared by the Windows and POSIX tests. An empty parent and no parent differ: "a" has the parent
// "", while a bare root or an empty path has none.
struct ParentRow {
  std::string_view path;
  std::optional<std::string_view> parent;
  std::optional<std::string_view> file_name;
};

TEST(WindowsPaths, ParentAndFileName) {
  // The parent of a top-level entry keeps the root separator, so "C:\\a" gives "C:\\" while the
  // drive-relative "C:a" gives "C:". A trailing separator is ignored, and a path ending in ".."
  // has a parent but no file name.
  const ParentRow rows[] = {
      {"C:\\a\\b", "C:\\a", "b"},
      {"C:\\a", "C:\\", "a"},
      {"C:\\", std::nullopt, std::nullopt},
      {"C:a", "C:", "a"},
      {"a", "", "a"},
      {"a\\b\\", "a", "b"},
      {"a/..", "a", std::nullopt},
      {"\\\\srv\\sh\\x", "\\\\srv\\sh\\", "x"},
      {"\\\\srv\\sh", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(windows::parent(row.path), row.parent);
    EXPECT_EQ(windows::file_name(row.path), row.file_name);
  }
}

TEST(PosixPaths, ClassifyAndComponents) {
  struct Row {
    std::string_view path;
    PathKind kind;
    std::string_view parts;
  };
  // Backslashes and colons are ordinary name characters here, so a whole Windows path becomes one
  // name, and "//x" is a plain root with no UNC meaning.
  const Row rows[] = {
      {"", PathKind::Relative, ""},
      {"/a//b/./c/", PathKind::Absolute, "R 'a' 'b' 'c'"},
      {"//x", PathKind::Absolute, "R 'x'"},
      {"./a", PathKind::Relative, ". 'a'"},
      {"a/../b", PathKind::Relative, "'a' .. 'b'"},
      {"C:\\x", PathKind::Relative, "'C:\\x'"},
      {"\\\\srv\\sh", PathKind::Relative, "'\\\\srv\\sh'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(posix::classify(row.path), row.kind);
    // Unlike on Windows, absolute and rooted are the same thing here, so both are checked against
    // the one kind.
    EXPECT_EQ(posix::is_absolute(row.path), row.kind == PathKind::Absolute);
    EXPECT_EQ(posix::has_root(row.path), row.kind == PathKind::Absolute);
    EXPECT_EQ(describe(posix::components(row.path)), row.parts);
  }
}

TEST(PosixPaths, JoinAndNormalize) {
  struct JoinRow {
    std::string_view base;
    std::string_view path;
    std::string_view joined;
  };
  // Only a leading "/" replaces the base; "C:\\b" is appended like any name. As on Windows, ".."
  // is left in place and an empty path adds a trailing separator.
  const JoinRow joins[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"},        {"/a", "/b", "/b"},        {"a", "", "a/"},
      {"", "b", "b"},      {"/a", "C:\\b", "/a/C:\\b"}, {"/a", "../b", "/a/../b"},
  };
  for (const auto& row : joins) {
    SCOPED_TRACE(std::string(row.base) + " + " + std::string(row.path));
    EXPECT_EQ(posix::join(row.base, row.path), row.joined);
  }

  struct NormalRow {
    std::string_view path;
    std::string_view normal;
  };
  // The same dropping of ".." as on Windows: in "../a/b/.." the first has nothing to remove and
  // the last removes b, which leaves "a".
  const NormalRow normals[] = {
      {"/a/./b/../c", "/a/c"}, {"/../a", "/a"},     {"../a/b/..", "a"},
      {"a/b\\c", "a/b\\c"},    {"//a//b/", "/a/b"}, {"/", "/"},
  };
  for (const auto& row : normals) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(posix::normalize(row.path), row.normal);
  }
}

TEST(PosixPaths, ParentAndFileName) {
  const ParentRow rows[] = {
      {"/a/b", "/a", "b"}, {"/a", "/", "a"}, {"/", std::nullopt, std::nullopt}, {"a", "", "a"}, {"a/b/", "a", "b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(posix::parent(row.path), row.parent);
    EXPECT_EQ(posix::file_name(row.path), row.file_name);
  }
}

TEST(Paths, StaysBelow) {
  struct Row {
    std::string_view path;
    bool windows;
    bool posix;
  };
  // Any ".." is refused, even in "a/../b", which would end up inside again. On Windows a root, a
  // drive or another prefix is refused as well, since join would let it replace all or part of the
  // base. An empty path passes. The answer depends on the rules used: "C:/x" is below under POSIX
  // and not under Windows.
  const Row rows[] = {
      {"a/b.txt", true, true},
      {"./a\\b", true, true},
      {"", true, true},
      {"a/../b", false, false},
      {"..", false, false},
      {"/abs", false, false},
      {"\\x", false, true},
      {"C:/x", false, true},
      {"D:x", false, true},
      {"\\\\srv\\sh\\x", false, true},
      {"\\\\?\\C:\\x", false, true},
      {"a\\..\\..\\x", false, true},  // on POSIX one odd name
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(windows::stays_below(row.path), row.windows);
    EXPECT_EQ(posix::stays_below(row.path), row.posix);
  }
}

TEST(PathText, ConvertsValidUtf8) {
  // Holds two-byte and four-byte sequences, so more than ASCII has to survive the round trip.
  const std::string name = "Projekte/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";
  auto text = to_utf8(from_utf8(name));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, name);
}

TEST(PathText, RejectsNamesThatAreNotUtf8) {
  // Linux file names are bytes; a folder listing can hand back any of them.
  base::testing::TempDir dir;
  // 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that "n" does not continue.
  // These are two separate errors, hence the two replacement characters expected in the message
  // below.
  const std::string bad = "bad\xFF\xC3name";
  {
    std::ofstream(dir.path() / bad) << "x";
  }
  std::filesystem::path listed;
  // Takes the name from a real listing, so the bytes are those the file system hands back.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) listed = entry.path();
  ASSERT_FALSE(listed.empty());

  auto text = to_utf8(listed);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), IoErrorKind::InvalidData);
  EXPECT_NE(text.error().message().find("bad\xEF\xBF\xBD\xEF\xBF\xBDname"), std::string::npos)
      << text.error().message();
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \x80 escape.
  EXPECT_EQ(to_utf8_lossy(std::filesystem::path("a\x80"
                                                "b")),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(PathText, LexicallyFolderIgnoresDotsDoubledAndTrailingSeparators) {
  // The work is done on the text alone, so ".." removes the name before it without looking at
  // links. The root keeps its only separator.
  const std::pair<const char*, const char*> rows[] = {
      {"/a/b/../c/", "/a/c"},  {"/a//c", "/a/c"},    {"/a/./c/.", "/a/c"}, {"/", "/"},
      {"rel/dir/", "rel/dir"}, {"/a/b\\", "/a/b\\"},  // a backslash is a name character here
  };
  for (const auto& [given, expected] : rows) {
    // Paths compare element by element: a trailing separator counts as an extra empty element,
    // while doubled separators make no difference.
    EXPECT_EQ(lexically_folder(given), std::filesystem::path(expected)) << given;
  }
}

}  // namespace
}  // namespace base::paths
