/*
 * Checks how a new project folder is filled from a base and how its settings file is then stamped.
 * The built-in archives are listed, unpacked into a temporary folder and read back through the
 * project loader, so the archives, the extraction and the loader must agree. The fill tests share
 * a fixture with separate data and project folders, and one of them builds its own archives in
 * memory to try links and paths that leave the project. The stamping tests go from the two string
 * helpers up to an extracted project.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/templates/base_projects.hpp"
#include "app/templates/template_file.hpp"
#include "app/templates/tests/versions.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/tar/gzip.hpp"
#include "core/tar/tar_reader.hpp"
#include "core/tar/tar_writer.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb::templates {
namespace {

namespace fs = std::filesystem;
using brumo_vpm::io::DefaultEnvironmentIo;
using brumo_vpm::io::ProjectFolderIo;
using brumo_vpm::version::UnityVersion;

using testing::unity;

// The member paths of an archive, in order.
std::vector<std::string> member_paths(std::span<const unsigned char> bytes) {
  // The layers are built on one another: bytes, then gzip, then tar. The tar reader pulls through
  // the other two as the loop asks for members.
  brumo_vpm::zip::MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  brumo_vpm::tar::GzipDecoder decoder(source);
  brumo_vpm::tar::TarReader reader(decoder);
  std::vector<std::string> out;
  for (;;) {
    auto member = reader.next();
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a vector.
    EXPECT_TRUE(member.has_value());
    // A null member is the end of the archive. A read error also ends the loop, already recorded
    // as a failure above, and the paths read so far are returned.
    if (!member || *member == nullptr) return out;
    EXPECT_TRUE(brumo_vpm::tar::is_gnu((*member)->header));
    EXPECT_EQ((*member)->mode().value(), (*member)->is_directory() ? 0755u : 0644u);
    out.push_back((*member)->path);
  }
}

TEST(BuiltinArchives, EveryArchiveIsARealProjectOfItsKindAndVersion) {
  struct Row {
    std::string_view id, version, revision, sdk;
  } rows[] = {
      {kWorldsId, "2022.3.22f1", "887be4894c44", "com.ziruro.worlds"},
      {kWorldsId, "2022.3.6f1", "b9e6e7e9fa2d", "com.ziruro.worlds"},
      {kWorldsId, "2019.4.31f1", "bd5abf232a62", "com.ziruro.worlds"},
      {kAvatarsId, "2022.3.22f1", "887be4894c44", "com.ziruro.avatars"},
      {kAvatarsId, "2022.3.6f1", "b9e6e7e9fa2d", "com.ziruro.avatars"},
      {kAvatarsId, "2019.4.31f1", "bd5abf232a62", "com.ziruro.avatars"},
  };
  // Ties the table to the archive list: an archive added without a row here fails before a row is
  // tried.
  ASSERT_EQ(builtin_archives().size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.id, row.version));
    auto bytes = choose_builtin_archive(row.id, unity(row.version));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The differences between the Unity 2022 and 2019 archives checked below hang on this flag:
    // the member count, the MemorySettings file, the settings' serializedVersion and the OpenVR
    // dependency.
    const bool is2022 = row.version.starts_with("2022");

    const auto paths = member_paths(*bytes);
    EXPECT_EQ(paths.front(), "ProjectSettings/");
    EXPECT_EQ(paths.back(), "Assets/.gitkeep");
    EXPECT_EQ(paths.size(), is2022 ? 33u : 28u);
    const bool has_2022_only =
        std::find(paths.begin(), paths.end(), "ProjectSettings/MemorySettings.asset") != paths.end();
    EXPECT_EQ(has_2022_only, is2022);

    base::testing::TempDir dir;
    ProjectFolderIo project(dir.path());
    ASSERT_TRUE(extract_tar_gz(*bytes, project).has_value());
    // Whole files are compared, so spacing and line ends count. For the first row the second line
    // must read "m_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)".
    EXPECT_EQ(dir.read("ProjectSettings/ProjectVersion.txt"),
              fmt::format("m_EditorVersion: {0}\nm_EditorVersionWithRevision: {0} ({1})\n", row.version, row.revision));
    // The expected text has no newline after the last brace, and the version is a range, not a
    // chosen release.
    EXPECT_EQ(dir.read("Packages/vpm-manifest.json"),
              fmt::format("{{\n  \"dependencies\": {{\n    \"{}\": {{\n      \"version\": \"3.x\"\n    }}\n  }}\n}}",
                          row.sdk));
    EXPECT_EQ(dir.read("Assets/.gitkeep"), "");
    const std::string settings = dir.read("ProjectSettings/ProjectSettings.asset");
    EXPECT_NE(settings.find("\n  productGUID: 00000000000000000000000000000000\n"), std::string::npos);
    EXPECT_NE(settings.find(fmt::format("\n  serializedVersion: {}\n", is2022 ? 26 : 20)), std::string::npos);
    EXPECT_EQ(settings.find('@'), std::string::npos);
    EXPECT_EQ(settings.find('\r'), std::string::npos);
    const std::string input = dir.read("ProjectSettings/InputManager.asset");
    int axes = 0;
    // Counts the occurrences of the key, searching again from one past each hit. The key cannot
    // overlap itself, so none is missed or counted twice.
    for (auto at = input.find("m_Name: "); at != std::string::npos; at = input.find("m_Name: ", at + 1)) ++axes;
    EXPECT_EQ(axes, row.id == kWorldsId ? 86 : 18);
    // Midnight UTC on 1 January 2024, converted because the file clock may count from another
    // epoch than the system clock. A file left with the time of its unpacking would fail here.
    EXPECT_EQ(fs::last_write_time(dir / "ProjectSettings/TagManager.asset"),
              std::chrono::file_clock::from_sys(
                  std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1))));

    // The same folder is now read by the project loader, so the parsed version, revision and
    // dependency must match the raw text checked above.
    auto loaded = brumo_vpm::unity_project::UnityProject::load(dir.path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().describe();
    EXPECT_EQ(loaded->unity_version(), unity(row.version));
    EXPECT_EQ(loaded->unity_revision(), std::string(row.revision));
    ASSERT_EQ(loaded->vpm_manifest().dependencies().size(), 1u);
    EXPECT_EQ(loaded->vpm_manifest().dependencies().begin()->first, row.sdk);
    // The SDK is asked for but not yet locked, so a fresh project still needs its packages
    // resolved.
    EXPECT_TRUE(loaded->vpm_manifest().all_locked().empty());
    EXPECT_EQ(loaded->upm_manifest().has_dependency("com.unity.modules.xr"), true);
    EXPECT_EQ(loaded->upm_manifest().has_dependency("com.unity.xr.openvr.standalone"), !is2022);
  }
}

// The numbers must match an archive's exactly, but a "c" release is served by the "f" archive:
// 2022.3.22c1 is accepted, while another increment (f2), another patch (21), a further suffix
// (f1c1) and a beta (b1) are refused.
TEST(BuiltinArchives, ChoiceByUnityVersion) {
  struct Row {
    std::string_view id, version, error;
  } rows[] = {
      {kWorldsId, "2022.3.22c1", ""},
      {kAvatarsId, "2019.4.31f1", ""},
      {kWorldsId, "2022.3.22f2", "bad version for worlds template: 2022.3.22f2"},
      {kWorldsId, "2022.3.21f1", "bad version for worlds template: 2022.3.21f1"},
      {kWorldsId, "2022.3.22f1c1", "bad version for worlds template: 2022.3.22f1c1"},
      {kAvatarsId, "2022.3.22b1", "bad version for avatars: 2022.3.22b1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    auto chosen = choose_builtin_archive(row.id, unity(row.version));
    if (row.error.empty()) {
      ASSERT_TRUE(chosen.has_value());
      // Compares addresses, not contents, so both versions must get the very same stored array.
      // The expected version swaps the last two characters for "f1": "2022.3.22c1" loses "c1" and
      // becomes "2022.3.22f1".
      EXPECT_EQ(chosen->data(),
                choose_builtin_archive(row.id, unity(std::string(row.version.substr(0, row.version.size() - 2)) + "f1"))
                    ->data());
    } else {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_EQ(chosen.error(), row.error);
    }
  }
}

class FillProjectTest : public ::testing::Test {
 protected:
  // `dir` must stay declared above the other members: they are initialised in order of declaration
  // and take their paths from it. Only the project folder is made here; a test that needs the data
  // folder writes its files itself.
  FillProjectTest() : environment(dir / "data"), project(dir / "project") { fs::create_directories(dir / "project"); }
  base::testing::TempDir dir;
  DefaultEnvironmentIo environment;
  ProjectFolderIo project;
};

TEST_F(FillProjectTest, BlankSkeleton) {
  ASSERT_TRUE(fill_project(BlankBase{unity("6000.0.23f1")}, project, environment).has_value());
  // The whole tree is compared, so an extra file or folder fails as well as a missing one. The
  // version file has no revision line, as the base gives only a version.
  EXPECT_EQ(
      base::testing::folder_tree(dir / "project"),
      (std::map<std::string, std::string>{{"Assets", "<dir>"},
                                          {"Packages", "<dir>"},
                                          {"ProjectSettings", "<dir>"},
                                          {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 6000.0.23f1\n"}}));
  // A second fill meets the skeleton of the first and must refuse rather than write over it.
  auto again = fill_project(BlankBase{unity("6000.0.23f1")}, project, environment);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), base::IoErrorKind::AlreadyExists);
}

TEST_F(FillProjectTest, PeerTemplateCopyStaysInsideTemplates) {
  // The template lies under "Templates" in the data folder, and secret.txt one level above it,
  // where a name that climbs out would reach it.
  dir.write("data/Templates/My World/Assets/a.txt", "a");
  dir.write("data/Templates/My World/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  dir.write("data/secret.txt", "s");
  ASSERT_TRUE(fill_project(DizTemplateBase{"My World"}, project, environment).has_value());
  EXPECT_EQ(dir.read("project/Assets/a.txt"), "a");
  EXPECT_EQ(dir.read("project/ProjectSettings/ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1\n");

  auto existing = fill_project(DizTemplateBase{"My World"}, project, environment);
  ASSERT_FALSE(existing.has_value());
  EXPECT_EQ(existing.error().kind(), base::IoErrorKind::AlreadyExists);

  // The project still holds the first copy, yet the answer is InvalidInput and not AlreadyExists,
  // so the name is judged before the copying starts. The empty name and "." would mean the
  // "Templates" folder itself; ".." and "My World/../.." would mean the data folder.
  for (const char* name : {"..", ".", "../data", "My World/../..", ""}) {
    SCOPED_TRACE(name);
    auto refused = fill_project(DizTemplateBase{name}, project, environment);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), base::IoErrorKind::InvalidInput);
  }
  // A copy of the data folder would have put secret.txt exactly here.
  EXPECT_FALSE(fs::exists(dir / "project/secret.txt"));
}

// A base archive makes folders and files inside the project and nothing
// else: a link among its members is never made (so a later member cannot
// walk through it), and a name that could leave the project is refused.
TEST_F(FillProjectTest, ABaseArchiveMakesNoLinkAndWritesNothingOutside) {
  namespace tar = brumo_vpm::tar;
  // Stands beside the project folder as the target of the relative links and parent paths below.
  // Its content shows whether a member was written through to it.
  dir.write("outside/kept.txt", "kept");
  struct Member {
    std::string name;
    char type = tar::kTypeRegular;
    std::string link_name = "";
  };
  const auto archive = [](const std::vector<Member>& members) {
    brumo_vpm::zip::StringSink sink;
    tar::GzipEncoder gzip(sink, 6);
    tar::TarWriter writer(gzip);
    for (const auto& m : members) {
      // Only regular members carry data. The header's size is taken from this string, so that the
      // reader finds the next header where it expects it; links get size 0.
      const std::string data = m.type == tar::kTypeRegular ? "from the archive" : "";
      EXPECT_TRUE(writer
                      .add_raw(tar::make_header({.name = m.name,
                                                 .size = data.size(),
                                                 .type_flag = m.type,
                                                 .mode = 0644,
                                                 .link_name = m.link_name}),
                               data)
                      .has_value());
    }
    // The tar must end first, as its closing blocks still go through gzip; the sink's text is
    // complete only after the gzip stream ends.
    EXPECT_TRUE(writer.finish().has_value());
    EXPECT_TRUE(gzip.finish().has_value());
    return std::move(sink.text);
  };
  using Tree = std::map<std::string, std::string>;
  // In the first row the link is passed over, so "Assets/lnk" is made as a plain folder for the
  // file that follows, and the file lands inside the project. The hard link row leaves an empty
  // tree: for a member passed over, not even its parent folder "Assets" is made.
  struct Row {
    const char* what;
    std::vector<Member> members;
    std::string error;  // empty: unpacked into `tree`
    Tree tree = {};
  } rows[] = {
      {"a link to a folder outside, then a file through it",
       {{"Assets/lnk", tar::kTypeSymlink, "../../outside"}, {"Assets/lnk/kept.txt"}},
       "",
       {{"Assets", "<dir>"}, {"Assets/lnk", "<dir>"}, {"Assets/lnk/kept.txt", "from the archive"}}},
      {"a link to a file outside, then a file of its name",
       {{"ProjectSettings/ProjectSettings.asset", tar::kTypeSymlink, "../../outside/kept.txt"},
        {"ProjectSettings/ProjectSettings.asset"}},
       "",
       {{"ProjectSettings", "<dir>"}, {"ProjectSettings/ProjectSettings.asset", "from the archive"}}},
      {"an absolute link",
       {{"Assets/abs", tar::kTypeSymlink, "/"}, {"Assets/abs/etc/x"}},
       "",
       {{"Assets", "<dir>"},
        {"Assets/abs", "<dir>"},
        {"Assets/abs/etc", "<dir>"},
        {"Assets/abs/etc/x", "from the archive"}}},
      {"a hard link to a file outside", {{"Assets/hard", tar::kTypeHardLink, "../outside/kept.txt"}}, "", {}},
      {"a parent part", {{"../outside/kept.txt"}}, "bad path in base project: ../outside/kept.txt"},
      {"a parent part further in",
       {{"Assets/../../outside/kept.txt"}},
       "bad path in base project: Assets/../../outside/kept.txt"},
      {"an absolute name",
       {{(dir / "outside/kept.txt").string()}},
       "bad path in base project: " + (dir / "outside/kept.txt").string()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from an empty project, since files left by the row before would show in the
    // tree comparison or stand in the way of new ones.
    fs::remove_all(dir / "project");
    fs::create_directories(dir / "project");
    const std::string bytes = archive(row.members);
    auto unpacked =
        extract_tar_gz(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), project);
    if (row.error.empty()) {
      ASSERT_TRUE(unpacked.has_value()) << unpacked.error().describe();
      EXPECT_EQ(base::testing::folder_tree(dir / "project"), row.tree);
    } else {
      ASSERT_FALSE(unpacked.has_value());
      EXPECT_EQ(unpacked.error().kind(), base::IoErrorKind::InvalidData);
      EXPECT_EQ(unpacked.error().message(), row.error);
    }
    // Checked after success and refusal alike: a write through a link or a parent path would have
    // turned "kept" into "from the archive" or added a file.
    EXPECT_EQ(base::testing::folder_tree(dir / "outside"), (Tree{{"kept.txt", "kept"}}));
  }
}

TEST(ProjectSettingsStamp, QuotesAndSettings) {
  // The expected texts are raw strings and show the escapes as written out. A backslash followed
  // by a quote must give three backslashes and a quote: escaping quotes first and backslashes
  // afterwards would double the backslash just added.
  struct Quote {
    std::string_view text, quoted;
  } quotes[] = {
      {"My Project", R"("My Project")"}, {R"(say "hi")", R"("say \"hi\"")"},      {"a\\b", R"("a\\b")"},
      {"a\\\"b", R"("a\\\"b")"},         {"line\nbreak\r", R"("line\nbreak\r")"},
  };
  for (const auto& row : quotes) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(quote_yaml_string(row.text), row.quoted);
  }

  // Pins the rules for replacing a line. The indent before the key is kept and may be spaces or a
  // tab, but not a vertical tab. A replaced line ends in a bare newline even if it ended in
  // "\r\n", and a line without a newline is left alone. When the key first turns up inside
  // "m_productName", the proper line below it stays unchanged too.
  struct Setting {
    std::string text, expected;
  } settings[] = {
      {"  productName: old\n  next: 1\n", "  productName: NEW\n  next: 1\n"},
      {"productName: old\n", "productName: NEW\n"},
      {"  productName: old\r\n", "  productName: NEW\n"},
      {"  productName: old", "  productName: old"},
      {"  m_productName: old\n  productName: old\n", "  m_productName: old\n  productName: old\n"},
      {"\vproductName: old\n", "\vproductName: old\n"},
      {"\tproductName: \n", "\tproductName: NEW\n"},
      {"nothing here\n", "nothing here\n"},
  };
  // Each row is copied because the call edits the text in place; the trace is taken before that
  // and shows the input.
  for (auto row : settings) {
    SCOPED_TRACE(row.text);
    set_project_setting(row.text, "productName: ", "NEW");
    EXPECT_EQ(row.text, row.expected);
  }
}

TEST(ProjectSettingsStamp, StampsANewGuidAndTheNameAndLeavesEverythingElse) {
  base::testing::TempDir a;
  base::testing::TempDir b;
  // Both projects start from the same archive, so a difference between their GUIDs can only come
  // from the stamping.
  for (auto* dir : {&a, &b}) {
    ProjectFolderIo project(dir->path());
    ASSERT_TRUE(extract_tar_gz(*choose_builtin_archive(kWorldsId, unity("2022.3.22f1")), project).has_value());
  }
  const std::string before = a.read("ProjectSettings/ProjectSettings.asset");
  ASSERT_TRUE(stamp_project_settings(ProjectFolderIo(a.path()), "My \"Quoted\\ World").has_value());
  ASSERT_TRUE(stamp_project_settings(ProjectFolderIo(b.path()), "Other").has_value());
  const std::string after = a.read("ProjectSettings/ProjectSettings.asset");

  std::smatch guid_a;
  std::smatch guid_b;
  // Kept in a named string because the match results hold iterators into the text searched, and
  // are read after the search.
  const std::string after_b = b.read("ProjectSettings/ProjectSettings.asset");
  ASSERT_TRUE(std::regex_search(after, guid_a, std::regex("\n  productGUID: ([0-9a-f]{32})\n")));
  ASSERT_TRUE(std::regex_search(after_b, guid_b, std::regex("\n  productGUID: ([0-9a-f]{32})\n")));
  EXPECT_NE(guid_a[1], guid_b[1]);
  // The name passes through the YAML quoting: its quote and its backslash each gain a backslash,
  // and the whole value is put in double quotes.
  EXPECT_NE(after.find("\n  productName: \"My \\\"Quoted\\\\ World\"\n"), std::string::npos);

  // Every other line is as it was.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // Leaves out the two stamped lines; what remains is compared in order, so a line moved, lost
      // or added elsewhere fails.
      if (!line.starts_with("  productGUID: ") && !line.starts_with("  productName: ")) out.push_back(line);
    }
    return out;
  };
  EXPECT_EQ(lines(after), lines(before));
  // Makes sure that the loop below has entries to look at; over an empty folder it would pass
  // without checking anything.
  EXPECT_TRUE(fs::is_empty(a / "ProjectSettings") == false);
  for (const auto& entry : fs::directory_iterator(a / "ProjectSettings")) {
    // No temporary file from the rewriting may stay behind in the project.
    EXPECT_EQ(entry.path().filename().string().find(".temp."), std::string::npos);
  }
}

TEST(ProjectSettingsStamp, MissingFilesAreSkippedAndBadTextRefused) {
  base::testing::TempDir dir;
  ProjectFolderIo project(dir.path());
  // A project without a settings file is no error, and stamping must not create the file or its
  // folder.
  EXPECT_TRUE(stamp_project_settings(project, "x").has_value());
  EXPECT_FALSE(fs::exists(dir / "ProjectSettings"));

  // The byte 0xFF never occurs in valid UTF-8, so the text is refused although its key could be
  // found.
  dir.write("ProjectSettings/ProjectSettings.asset", "  productName: \xff\n");
  auto refused = stamp_project_settings(project, "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "stream did not contain valid UTF-8");
  // The refusal comes before anything is written: the file keeps its bytes.
  EXPECT_EQ(dir.read("ProjectSettings/ProjectSettings.asset"), "  productName: \xff\n");
}

}  // namespace
}  // namespace quelb::templates
