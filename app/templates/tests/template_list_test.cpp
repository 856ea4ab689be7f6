/*
 * Checks how load_templates builds the list the user chooses from. It starts with the three
 * built-in templates, goes on with the template files under brumo/templates and ends with the
 * project folders under Templates. What a template can be opened with follows from its base, which
 * update_template_availability resolves along the chain. Entries that cannot be loaded are logged
 * or passed over while the rest still appear, so the tests check both the list and the captured
 * log.
 */
#include <gtest/gtest.h>

#include "app/templates/template_list.hpp"
#include "app/templates/tests/versions.hpp"
#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::templates {
namespace {

namespace fs = std::filesystem;
using brumo_vpm::io::DefaultEnvironmentIo;
using brumo_vpm::version::VersionRange;

using testing::unity;

std::string template_text(std::string_view name, std::string_view id, std::string_view base,
                          std::string_view range = "") {
  QuelbTemplateContent content;
  content.display_name = std::string(name);
  // An empty id leaves the optional unset, so the file gets a null id, which is how the tests make
  // a template without one.
  if (!id.empty()) content.id = std::string(id);
  content.base = std::string(base);
  if (!range.empty()) content.unity_version = VersionRange::parse(range).value();
  return serialize_template_file(content).value();
}

std::vector<std::string> ids(const std::vector<ProjectTemplate>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry.id);
  return out;
}

// The pointer goes into the given list, so the list must outlive it and must not be changed
// meanwhile; nullptr means no entry has the id.
const ProjectTemplate* find(const std::vector<ProjectTemplate>& list, std::string_view id) {
  for (const auto& entry : list) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

class TemplateListTest : public ::testing::Test {
 protected:
  TemplateListTest() : io(dir.path()) {}
  // dir must stay declared before io: members are initialised in declaration order, and io is
  // built from dir.path().
  base::testing::TempDir dir;
  DefaultEnvironmentIo io;
};

TEST_F(TemplateListTest, WithoutFoldersOnlyTheBuiltInTemplates) {
  base::ScopedLogCapture logs;
  const std::vector<UnityVersion> editors = {unity("6000.0.23f1"), unity("2022.3.22f1")};
  auto list = load_templates(io, editors);
  EXPECT_EQ(ids(list),
            (std::vector<std::string>{std::string(kAvatarsId), std::string(kWorldsId), std::string(kBlankId)}));
  EXPECT_EQ(list[0].display_name, "ZIRuro Avatars");
  EXPECT_EQ(list[1].display_name, "ZIRuro Worlds");
  EXPECT_EQ(list[2].display_name, "Blank");
  const std::vector<UnityVersion> builtin = {unity("2019.4.31f1"), unity("2022.3.6f1"), unity("2022.3.22f1")};
  // The avatars template keeps its fixed versions whatever editors are installed, while the blank
  // one takes the installed editors in the order given, and so has none when the list is empty.
  EXPECT_EQ(list[0].unity_versions, builtin);
  EXPECT_EQ(list[2].unity_versions, editors);
  for (const auto& entry : list) {
    EXPECT_TRUE(entry.available);
    EXPECT_FALSE(entry.content || entry.source_path || entry.update_date);
  }
  EXPECT_TRUE(load_templates(io, {})[2].unity_versions.empty());
  // Neither template folder exists here, and that is not an error worth a log entry.
  EXPECT_TRUE(logs.sink().entries().empty());
}

TEST_F(TemplateListTest, UserTemplateFiles) {
  base::ScopedLogCapture logs;
  dir.write("brumo/templates/good.quelbtemplate", template_text("Good", "com.example.good", std::string(kWorldsId)));
  dir.write("brumo/templates/CAPS.QUELBTEMPLATE", template_text("Caps", "com.example.caps", std::string(kWorldsId)));
  fs::create_directories(dir / "brumo/templates/folder.quelbtemplate");
  dir.write("brumo/templates/bad.quelbtemplate", "{\"$type\": 1}");
  dir.write("brumo/templates/no-id.quelbtemplate", template_text("No id", "", std::string(kAvatarsId)));
  fs::create_symlink(dir / "brumo/templates/good.quelbtemplate", dir / "brumo/templates/link.quelbtemplate");

  auto list = load_templates(io, {});
  // Three built-in entries plus good and no-id make five. The upper-case extension is not
  // recognised, and the folder, the broken file and the symbolic link add no entry either.
  ASSERT_EQ(list.size(), 5u);
  const ProjectTemplate* good = find(list, "com.example.good");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->display_name, "Good");
  EXPECT_EQ(good->source_path, fs::path("brumo/templates/good.quelbtemplate"));
  EXPECT_TRUE(good->available);
  EXPECT_EQ(good->unity_versions,
            std::vector<UnityVersion>(builtin_unity_versions().begin(), builtin_unity_versions().end()));

  auto no_id = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.display_name == "No id"; });
  ASSERT_NE(no_id, list.end());
  // A file without an id gets a generated one, the user prefix and 32 more characters, on each
  // load. It is not put into the content and differs the next time, so it only identifies the
  // entry within this one list.
  EXPECT_TRUE(no_id->id.starts_with(kUserPrefix));
  EXPECT_EQ(no_id->id.size(), kUserPrefix.size() + 32);
  EXPECT_FALSE(no_id->content->id.has_value());
  auto again = load_templates(io, {});
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [&](const auto& e) { return e.id == no_id->id; }), 0);

  const auto errors = logs.sink().messages(base::LogLevel::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("Error loading template at brumo/templates/bad.quelbtemplate: "));
}

TEST_F(TemplateListTest, ALaterFileWithTheSameIdTakesTheEarlierPlace) {
  dir.write("brumo/templates/one.quelbtemplate", template_text("One", "com.example.same", std::string(kWorldsId)));
  dir.write("brumo/templates/two.quelbtemplate", template_text("Two", "com.example.same", std::string(kWorldsId)));
  // The listing's own order decides which file is later.
  std::vector<std::string> order;
  // The order of a directory listing is unspecified, so the test reads it from the folder instead
  // of assuming that one comes before two.
  for (const auto& entry : fs::directory_iterator(dir / "brumo/templates")) order.push_back(entry.path().filename());
  auto list = load_templates(io, {});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3].id, "com.example.same");
  EXPECT_EQ(list[3].source_path, fs::path("brumo/templates") / order.back());
}

TEST(TemplateAvailability, ChainsRangesCyclesAndUnknownBases) {
  auto user = [](std::string id, std::string base, std::string range = "") {
    ProjectTemplate entry;
    entry.id = id;
    entry.display_name = id;
    QuelbTemplateContent content;
    content.display_name = id;
    content.id = id;
    content.base = std::move(base);
    if (!range.empty()) content.unity_version = VersionRange::parse(range).value();
    entry.content = std::move(content);
    return entry;
  };
  ProjectTemplate avatars;
  avatars.id = std::string(kAvatarsId);
  avatars.unity_versions.assign(builtin_unity_versions().begin(), builtin_unity_versions().end());
  avatars.available = true;

  std::vector<ProjectTemplate> list = {
      avatars,
      // B comes before A, so B waits a pass for A.
      user("b", "a", "<2022.3.10"),
      user("a", std::string(kAvatarsId), ">=2022.0.0"),
      user("none", std::string(kAvatarsId), ">=2030.0.0"),
      user("lost", "missing"),
      user("x", "y"),
      user("y", "x"),
      user("all", std::string(kAvatarsId)),
  };
  // Works in place and must also end for x and y, which wait for each other and so never become
  // available.
  update_template_availability(list);
  // A template's versions are those of its base that its own range admits. From 2019.4.31,
  // 2022.3.6 and 2022.3.22, a keeps the last two with >=2022.0.0, and b, based on a, keeps only
  // 2022.3.6 with <2022.3.10. A range that admits nothing still leaves the template available,
  // with no versions; a missing base or a cycle makes it unavailable.
  struct Row {
    std::size_t index;
    bool available;
    std::vector<UnityVersion> versions;
  } rows[] = {
      {2, true, {unity("2022.3.6f1"), unity("2022.3.22f1")}},
      {1, true, {unity("2022.3.6f1")}},
      {3, true, {}},
      {4, false, {}},
      {5, false, {}},
      {6, false, {}},
      {7, true, {unity("2019.4.31f1"), unity("2022.3.6f1"), unity("2022.3.22f1")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(list[row.index].id);
    EXPECT_EQ(list[row.index].available, row.available);
    EXPECT_EQ(list[row.index].unity_versions, row.versions);
  }
}

TEST_F(TemplateListTest, PeerTemplateFolders) {
  base::ScopedLogCapture logs;
  dir.write("Templates/My World/package.json", "{}");
  dir.write("Templates/My World/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  // Without a package.json the folder is passed over silently. The broken folder below has one but
  // no project version, and that is the single error logged.
  dir.write("Templates/no manifest/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  dir.write("Templates/broken/package.json", "{}");
  dir.write("Templates/file.txt", "x");
  dir.write("brumo/templates/a.quelbtemplate", template_text("A", "com.example.a", std::string(kBlankId)));

  auto list = load_templates(io, {});
  ASSERT_EQ(ids(list), (std::vector<std::string>{std::string(kAvatarsId), std::string(kWorldsId), std::string(kBlankId),
                                                 "com.example.a", "com.kelvoran.brumo.diz.My World"}));
  const ProjectTemplate& world = list.back();
  EXPECT_EQ(world.display_name, "My World");
  EXPECT_EQ(world.unity_versions, std::vector<UnityVersion>{unity("2022.3.22f1")});
  // A folder's source path is the full path, unlike that of a template file, which is relative to
  // the environment's root. Code that opens source_path has to handle both.
  EXPECT_EQ(world.source_path, dir / "Templates/My World");
  EXPECT_TRUE(world.available);
  EXPECT_FALSE(world.content.has_value());
  const auto errors = logs.sink().messages(base::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("failed to load user template broken: ")) << errors[0];
}

}  // namespace
}  // namespace quelb::templates
