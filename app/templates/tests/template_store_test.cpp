/*
 * Checks what can be done with templates once they are listed: looking up, exporting, removing,
 * saving and importing. Lookups work on a list from load_templates that the caller holds, so that
 * list is a snapshot and does not follow later changes on disk. Importing has two steps:
 * import_templates stores what is new and returns a record for each clash, and
 * import_template_override later writes the records it is given over the installed files. Most
 * tests compare the templates folder and the error log afterwards, since several failures are only
 * logged.
 */
#include <gtest/gtest.h>

#include "app/templates/template_store.hpp"
#include "base/log.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace quelb::templates {
namespace {

namespace fs = std::filesystem;
using brumo_vpm::io::DefaultEnvironmentIo;
using namespace std::chrono;

// Saving takes the time as an argument, so a fixed value lets the stored date be compared exactly.
const base::UtcDateTime kNow{sys_days(2024y / 3 / 4) + 5h, 0};

std::string template_text(std::string_view name, std::optional<std::string_view> id,
                          std::string_view base = "com.kelvoran.brumo.ziruro.worlds") {
  QuelbTemplateContent content;
  content.display_name = std::string(name);
  if (id) content.id = std::string(*id);
  content.base = std::string(base);
  return serialize_template_file(content).value();
}

// The environment's root is the data folder, not the temporary folder itself, so in and out lie
// outside it like files a user picks elsewhere. The log capture is a member and therefore covers
// the whole of each test.
class TemplateStoreTest : public ::testing::Test {
 protected:
  TemplateStoreTest() : io(dir / "data") { fs::create_directories(dir / "data"); }

  std::vector<ProjectTemplate> list() { return load_templates(io, {}); }
  std::map<std::string, std::string> templates_folder() {
    return base::testing::folder_tree(dir / "data/brumo/templates");
  }
  QuelbTemplateContent read_template(std::string_view file) {
    return parse_template_file(dir.read(fmt::format("data/brumo/templates/{}", file))).value();
  }

  base::testing::TempDir dir;
  DefaultEnvironmentIo io;
  base::ScopedLogCapture logs;
};

TEST_F(TemplateStoreTest, LookupsNeedTheRightKindOfTemplate) {
  dir.write("data/brumo/templates/a.quelbtemplate", template_text("A", "com.example.a"));
  dir.write("data/Templates/Peer/package.json", "{}");
  dir.write("data/Templates/Peer/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  const auto templates = list();

  EXPECT_FALSE(get_template_details(nullptr, "com.example.a").has_value());
  auto details = get_template_details(&templates, "com.example.a");
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(details->display_name, "A");
  // A built-in template, a project folder and an unknown id get the same answer, because only a
  // template file has content to show details of.
  for (const char* id : {"com.kelvoran.brumo.ziruro.worlds", "com.kelvoran.brumo.diz.Peer", "com.example.none"}) {
    SCOPED_TRACE(id);
    auto missing = get_template_details(&templates, id);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), kTemplateNotFound);
  }
  // Export has a different rule from details: a project folder is found, while a built-in
  // template, which has no source on disk, is not.
  EXPECT_FALSE(find_template_to_export(&templates, "com.kelvoran.brumo.blank").has_value());
  EXPECT_TRUE(find_template_to_export(&templates, "com.kelvoran.brumo.diz.Peer").has_value());
}

TEST_F(TemplateStoreTest, ExportCopiesTheFileByteForByte) {
  // The length is passed because the literal starts with a NUL, which would otherwise end it at
  // once. Reading ignores what follows the NUL, so the template still loads, but an export that
  // parsed and wrote it again would lose the junk.
  const std::string text = template_text("A", "com.example.a") + std::string("\0junk", 5);
  dir.write("data/brumo/templates/a.quelbtemplate", text);
  dir.write("data/Templates/Peer/package.json", "{}");
  dir.write("data/Templates/Peer/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  dir.write("out/existing.quelbtemplate", "old");
  const auto templates = list();
  auto entry = find_template_to_export(&templates, "com.example.a");
  ASSERT_TRUE(entry.has_value());
  // The target already exists and is replaced. The entry is a pointer into templates, so that list
  // must stay alive until the export is done.
  ASSERT_TRUE(export_template(io, **entry, dir / "out/existing.quelbtemplate").has_value());
  EXPECT_EQ(dir.read("out/existing.quelbtemplate"), text);

  auto peer = find_template_to_export(&templates, "com.kelvoran.brumo.diz.Peer");
  ASSERT_TRUE(peer.has_value());
  // The lookup lets the folder through, but export copies a single file, so the failure comes only
  // at this point.
  EXPECT_FALSE(export_template(io, **peer, dir / "out/peer.quelbtemplate").has_value());
}

TEST_F(TemplateStoreTest, RemovalGoesToTheTrashAndLogsAFailure) {
  dir.write("data/brumo/templates/a.quelbtemplate", template_text("A", "com.example.a"));
  const auto templates = list();
  std::vector<fs::path> trashed;
  auto trash = [&](const fs::path& path) -> base::IoResult<void> {
    trashed.push_back(path);
    return {};
  };
  ASSERT_TRUE(remove_template(io, &templates, "com.example.a", trash).has_value());
  // The callback gets the full path, the root joined with the entry's relative source path. It
  // only records the path, so the file stays on disk.
  EXPECT_EQ(trashed, std::vector<fs::path>{dir / "data/brumo/templates/a.quelbtemplate"});
  EXPECT_FALSE(remove_template(io, &templates, "com.kelvoran.brumo.blank", trash).has_value());

  auto failing = [](const fs::path&) -> base::IoResult<void> {
    return base::io_error(base::IoErrorKind::NotFound, "gone already");
  };
  // A failing trash still counts as success for the caller and shows only in the log. The entry is
  // found a second time because templates was loaded before the first removal.
  ASSERT_TRUE(remove_template(io, &templates, "com.example.a", failing).has_value());
  EXPECT_EQ(logs.sink().messages(base::LogLevel::Error).back(), "failed to remove template: gone already");
}

TEST_F(TemplateStoreTest, NewTemplatesGetFreeFileNames) {
  auto save = [&](std::string name) {
    return save_template(
        io, nullptr, {.base = "com.kelvoran.brumo.ziruro.worlds", .name = std::move(name), .unity_range = ""}, kNow);
  };
  // The order of the saves matters: both names reduce to My Avatar, so the first takes the plain
  // file name and the second gets _1. The name of 150 characters is cut to 100.
  ASSERT_TRUE(save("My: Avatar?").has_value());
  ASSERT_TRUE(save("My Avatar").has_value());
  ASSERT_TRUE(save("  Avatar 3.0.  ").has_value());
  ASSERT_TRUE(save(std::string(150, 'x')).has_value());
  const auto files = templates_folder();
  EXPECT_TRUE(files.contains("My Avatar.quelbtemplate"));
  EXPECT_TRUE(files.contains("My Avatar_1.quelbtemplate"));
  EXPECT_TRUE(files.contains("Avatar 3.0.quelbtemplate"));
  EXPECT_TRUE(files.contains(std::string(100, 'x') + ".quelbtemplate"));

  const auto first = read_template("My Avatar.quelbtemplate");
  // Only the file name is reduced; the display name keeps the colon and the question mark.
  EXPECT_EQ(first.display_name, "My: Avatar?");
  ASSERT_TRUE(first.id.has_value());
  EXPECT_TRUE(first.id->starts_with(kUserPrefix));
  EXPECT_NE(first.id, read_template("My Avatar_1.quelbtemplate").id);
  EXPECT_EQ(first.update_date, kNow);

  // The plain name and all ten numbered ones are taken: random digits.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(save("My Avatar").has_value());
  ASSERT_TRUE(save("My Avatar").has_value());
  int random_names = 0;
  for (const auto& [name, content] : templates_folder()) {
    // The random name is recognised by its length, 32 characters before the extension; none of the
    // other names saved here is that long.
    if (name.size() == 32 + kTemplateExtension.size()) ++random_names;
  }
  EXPECT_EQ(random_names, 1);
  EXPECT_TRUE(templates_folder().contains("My Avatar_10.quelbtemplate"));
}

TEST(TemplateFileStem, RemovesWhatNamesCannotHold) {
  // Reserved punctuation and control characters are removed, not replaced, so a<b>c gives abc.
  // Spaces are trimmed at both ends, including the non-breaking U+00A0 and the ideographic U+3000,
  // and so are trailing dots. The limit of 100 counts characters, not bytes: 99 times a plus é is
  // 100 characters in 101 bytes, and only zz is cut.
  struct Row {
    std::string name, stem;
  } rows[] = {
      {"My: Avatar?", "My Avatar"},
      {"a<b>c\"d/e\\f|g*h", "abcdefgh"},
      {"\xC2\xA0 spaced \xE3\x80\x80", "spaced"},
      {"Avatar 3.0.", "Avatar 3.0"},
      {"dots...", "dots"},
      {std::string("nul\0in", 6) + "\x01", "nulin"},
      {std::string(99, 'a') + "\xC3\xA9" + "zz", std::string(99, 'a') + "\xC3\xA9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(template_file_stem(row.name), row.stem);
  }
}

TEST_F(TemplateStoreTest, SavedContentAndRefusals) {
  // Without an id the request makes a new template, which needs no list, so nullptr is enough.
  auto saved = save_template(io, nullptr,
                             {.base = "com.kelvoran.brumo.ziruro.avatars",
                              .name = "Deps",
                              .unity_range = ">=2022",
                              .vpm_packages = {{"a", ">=1.0.0"}, {"b", "2.x"}, {"a", "1.2.3"}},
                              .unity_packages = {"/pkgs/One.unitypackage"}},
                             kNow);
  ASSERT_TRUE(saved.has_value());
  const auto content = read_template("Deps.quelbtemplate");
  // Three pairs give two dependencies: the second a replaces the range of the first but keeps its
  // place in front.
  ASSERT_EQ(content.vpm_dependencies.size(), 2u);
  EXPECT_EQ(content.vpm_dependencies.begin()->first, "a");
  EXPECT_EQ(content.vpm_dependencies.begin()->second.to_string(), "1.2.3");
  EXPECT_EQ(content.unity_version->to_string(), ">=2022");
  EXPECT_EQ(content.unity_packages, std::vector<fs::path>{"/pkgs/One.unitypackage"});

  // With no list an id cannot be found, yet the row with a built-in id gets the invalid template
  // message: ids are validated before the lookup. The last row has a well-formed id and so reaches
  // the lookup.
  struct Row {
    SaveTemplateRequest request;
    std::string error;
  } rows[] = {
      {{.base = "b", .name = "x", .unity_range = "nope"},
       "Bad Unity Version Range (nope): invalid version or version range"},
      {{.base = "b", .name = "x", .unity_range = "", .vpm_packages = {{"a", "1.0.0"}, {"b", "bad"}}},
       "Bad Version Range (bad): invalid version or version range"},
      {{.base = "com.kelvoran.brumo.user.0123456789abcdef0123456789abcdef", .name = "x", .unity_range = ""},
       "Invalid template: invalid value: string \"com.kelvoran.brumo.user.0123456789abcdef0123456789abcdef\", "
       "expected a valid quelb template id"},
      {{.id = "com.kelvoran.brumo.ziruro.worlds", .base = "b", .name = "x", .unity_range = ""},
       "Invalid template: invalid value: string \"com.kelvoran.brumo.ziruro.worlds\", expected a valid quelb template "
       "id"},
      {{.id = "com.example.unknown", .base = "b", .name = "x", .unity_range = ""}, std::string(kTemplateNotFound)},
  };
  const auto before = templates_folder();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    auto refused = save_template(io, nullptr, row.request, kNow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), row.error);
  }
  // The map holds names and contents, so this also shows that no refusal left a file behind or
  // altered one.
  EXPECT_EQ(templates_folder(), before);
}

TEST_F(TemplateStoreTest, UpdatesRewriteTheFileWhereItIs) {
  dir.write("data/brumo/templates/old name.quelbtemplate", template_text("Old", "com.example.a"));
  const auto templates = list();
  ASSERT_TRUE(save_template(
                  io, &templates,
                  {.id = "com.example.a", .base = "com.kelvoran.brumo.blank", .name = "New", .unity_range = "*"}, kNow)
                  .has_value());
  // The new display name does not rename the file: an update writes to the path the entry was
  // loaded from, so there is still one file.
  const auto files = templates_folder();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_template("old name.quelbtemplate").display_name, "New");
  EXPECT_EQ(read_template("old name.quelbtemplate").base, "com.kelvoran.brumo.blank");
}

TEST_F(TemplateStoreTest, AFailedWriteOfANewTemplateLeavesNoFile) {
  auto inner = std::make_shared<DefaultEnvironmentIo>(dir / "data");
  brumo_vpm::io::testing::FaultyEnvironmentIo faulty(inner);
  // Only the write to Name.quelbtemplate fails; other operations go through to the real folder.
  // That leaves the state to clean up when the disk fills after the file was created.
  faulty.fail(brumo_vpm::io::testing::IoOp::Write, base::IoError(base::IoErrorKind::Other, "disk full"),
              "Name.quelbtemplate");
  auto written = write_new_template_file(faulty, "Name", template_text("Name", std::nullopt));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "disk full");
  EXPECT_TRUE(templates_folder().empty());
  // The folder for unfinished files must be emptied as well. fs::is_empty throws for a missing
  // path, so the folder itself has to exist.
  EXPECT_TRUE(fs::is_empty(dir / "data" / brumo_vpm::io::kUnfinishedFolder));
}

TEST_F(TemplateStoreTest, ImportSavesNewTemplatesAndReportsDuplicates) {
  dir.write("data/brumo/templates/installed.quelbtemplate", template_text("Installed", "com.example.a"));
  const fs::path same_id = dir.write("in/same.quelbtemplate", template_text("Incoming", "com.example.a"));
  const fs::path fresh = dir.write("in/fresh.quelbtemplate", template_text("Installed", "com.example.b"));
  const fs::path fresh_again = dir.write("in/fresh2.quelbtemplate", template_text("Again", "com.example.b"));
  const fs::path no_id = dir.write("in/noid.quelbtemplate", template_text("No id", std::nullopt));
  const fs::path invalid = dir.write("in/invalid.quelbtemplate", "{}");
  const fs::path installed = dir / "data/brumo/templates/installed.quelbtemplate";
  // Paths are handled in order, each against what is installed by then. fresh2 clashes with the
  // file fresh has just become, the file without an id is new both times, and the installed file
  // clashes with itself. So eight paths give three imports, two failures and three duplicates.
  const std::vector<fs::path> paths = {
      same_id, fresh, fresh_again, no_id, no_id, invalid, dir / "in/missing.quelbtemplate", installed};

  const auto result = import_templates(io, paths);
  EXPECT_EQ(result.imported, 3u);  // fresh, and the file without an id twice
  EXPECT_EQ(result.failed, 2u);    // the invalid file and the missing one
  ASSERT_EQ(result.duplicates.size(), 3u);
  EXPECT_EQ(result.duplicates[0].id, "com.example.a");
  EXPECT_EQ(result.duplicates[0].existing_path, fs::path("brumo/templates/installed.quelbtemplate"));
  EXPECT_EQ(result.duplicates[0].existing_name, "Installed");
  EXPECT_EQ(result.duplicates[0].importing_name, "Incoming");
  // The record carries the bytes that were read, so an override can be written later without
  // opening the chosen file again.
  EXPECT_EQ(std::string(result.duplicates[0].data.begin(), result.duplicates[0].data.end()),
            template_text("Incoming", "com.example.a"));
  // The second file with a new id clashes with the file the first one became.
  EXPECT_EQ(result.duplicates[1].existing_path, fs::path("brumo/templates/Installed.quelbtemplate"));
  EXPECT_EQ(result.duplicates[2].existing_path, fs::path("brumo/templates/installed.quelbtemplate"));

  const auto files = templates_folder();
  EXPECT_EQ(files.size(), 4u);
  // The file name comes from the display name, not from fresh.quelbtemplate, and differs from the
  // installed one only in case, so the test needs a case-sensitive file system. The text is stored
  // as it was read.
  EXPECT_EQ(files.at("Installed.quelbtemplate"), template_text("Installed", "com.example.b"));
  EXPECT_TRUE(files.contains("No id.quelbtemplate"));
  EXPECT_TRUE(files.contains("No id_1.quelbtemplate"));

  const auto errors = logs.sink().messages(base::LogLevel::Error);
  // Duplicates are returned and not logged, so the errors are just the two failures, in the order
  // of the paths.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("Invalid template: invalid.quelbtemplate: missing field `$type`"));
  EXPECT_TRUE(errors[1].starts_with("failed to load file: missing.quelbtemplate: "));

  EXPECT_TRUE(import_templates(io, {}).duplicates.empty());
}

// A file given to import may be anything a user can name, on the command
// line or in a chooser: only a regular file of a template's size is read. A
// FIFO without a writer does not hold the import, nor /dev/zero fill memory.
TEST_F(TemplateStoreTest, ImportReadsOnlyRegularFilesOfATemplatesSize) {
  const fs::path large = dir.write("in/large.quelbtemplate", "");
  base::testing::make_fifo(dir / "in/pipe.quelbtemplate");
  // Growing the empty file sets its size without writing 64 MiB of data. One byte over the limit
  // is the smallest size that must be refused.
  fs::resize_file(large, kMaxTemplateFileSize + 1);
  const fs::path good = dir.write("in/good.quelbtemplate", template_text("Good", "com.example.good"));
  // The good file comes last, so it is imported only if the three refusals before it neither block
  // nor end the loop.
  const std::vector<fs::path> paths = {dir / "in/pipe.quelbtemplate", "/dev/zero", large, good};

  const auto result = import_templates(io, paths);
  EXPECT_EQ(result.imported, 1u);
  EXPECT_EQ(result.failed, 3u);
  EXPECT_EQ(templates_folder().size(), 1u);
  const auto errors = logs.sink().messages(base::LogLevel::Error);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[0].starts_with("failed to load file: pipe.quelbtemplate: ")) << errors[0];
  EXPECT_TRUE(errors[0].ends_with("pipe.quelbtemplate: not a regular file")) << errors[0];
  EXPECT_TRUE(errors[1].ends_with("/dev/zero: not a regular file")) << errors[1];
  EXPECT_TRUE(errors[2].ends_with("large.quelbtemplate: the file is too large (67108865 bytes, at most 67108864)"))
      << errors[2];
}

TEST_F(TemplateStoreTest, OverridesOnlyReplaceInstalledTemplateFiles) {
  dir.write("data/brumo/templates/installed.quelbtemplate", template_text("Installed", "com.example.a"));
  dir.write("data/settings.json", "{}");
  dir.write("data/brumo/templates/notes.txt", "n");
  // The link has a valid name in the right folder but points at the settings, so writing through
  // it would replace them.
  fs::create_symlink(dir / "data/settings.json", dir / "data/brumo/templates/link.quelbtemplate");
  const std::string good = template_text("Replacement", "com.example.a");
  auto record = [&](fs::path path, std::string data) {
    return DuplicateTemplate{.id = "com.example.a",
                             .existing_path = std::move(path),
                             .existing_name = "",
                             .existing_update_date = std::nullopt,
                             .importing_name = "",
                             .importing_update_date = std::nullopt,
                             .data = std::vector<std::uint8_t>(data.begin(), data.end())};
  };
  // A record names its target relative to the root, and that target must be an existing regular
  // file with the template extension directly in the templates folder. The rows after the first
  // each break one condition: wrong folder, a step upwards, an absolute path even though it names
  // the installed file, wrong extension, a link, and a file that does not exist. The last row has
  // a good path but data that does not parse.
  const std::vector<DuplicateTemplate> records = {
      record("brumo/templates/installed.quelbtemplate", good),
      record("settings.json", good),
      record("brumo/templates/../settings.json", good),
      record(dir / "data/brumo/templates/installed.quelbtemplate", good),
      record("brumo/templates/notes.txt", good),
      record("brumo/templates/link.quelbtemplate", good),
      record("brumo/templates/new.quelbtemplate", good),
      record("brumo/templates/installed.quelbtemplate", "not a template"),
  };
  EXPECT_EQ(import_template_override(io, records), 1u);
  // The last record aimed at this same file after the first had replaced it, so its data must be
  // checked before the file is touched.
  EXPECT_EQ(dir.read("data/brumo/templates/installed.quelbtemplate"), good);
  EXPECT_EQ(dir.read("data/settings.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "data/brumo/templates/new.quelbtemplate"));
  // One error for each of the seven refused records; a refusal does not stop the ones after it.
  EXPECT_EQ(logs.sink().messages(base::LogLevel::Error).size(), 7u);
  EXPECT_EQ(import_template_override(io, {}), 0u);
}

}  // namespace
}  // namespace quelb::templates
