// Creating a project from a user's template with Unity packages, killed
// anywhere and given a full disk anywhere: the projects folder then holds no
// new project or the whole one, registered.

#include <string>

#include <boost/json/array.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/templates/testing/unitypackage_writer.hpp"
#include "app/tests/kill_anywhere/harness.hpp"
#include "app/tests/kill_anywhere/test_projects.hpp"

namespace quelb::kill_anywhere {
namespace {

namespace json = boost::json;

constexpr std::string_view kTemplateName = "Kill Template";
constexpr std::string_view kCreated = "Projects/Created";

// A Unity package of `count` assets under Assets/<folder>, some of them large.
std::string unity_package(std::string_view folder, int count) {
  std::vector<templates::testing::TestAsset> assets;
  for (int i = 0; i < count; ++i) {
    assets.push_back({fmt::format("{:032x}", std::hash<std::string>{}(fmt::format("{}{}", folder, i))),
                      fmt::format("Assets/{}/Item{}.asset", folder, i), "fileFormatVersion: 2\n",
                      std::string(i % 3 == 0 ? 60000 : 300, static_cast<char>('A' + i % 26))});
  }
  return templates::testing::unitypackage_bytes(assets);
}

// The user's template: the blank base and two Unity packages, saved through
// the template editor's command as a user does.
void write_template(Home& home) {
  serve_repository(home, {});
  fetch_repositories(home);
  fs::create_directories(home / "Projects");
  const fs::path first = home.write("Packages/first.unitypackage", unity_package("First", 12));
  const fs::path second = home.write("Packages/second.unitypackage", unity_package("Second", 8));
  Program program(home);
  ASSERT_TRUE(program.ready());
  auto saved =
      program.call("environment_save_template", {{"id", nullptr},
                                                 {"base", "com.kelvoran.brumo.blank"},
                                                 {"name", kTemplateName},
                                                 {"unityRange", ">=2022.3"},
                                                 {"vpmPackages", json::array{}},
                                                 {"unityPackages", json::array{first.string(), second.string()}}});
  ASSERT_TRUE(saved && saved->ok) << (saved ? saved->error_text() : "the program ended");
  EXPECT_EQ(program.stop(), 0);
}

// The template list as the create dialog gets it: its version and the id of the user's template.
Prepared open_create_dialog(Program& program) {
  auto information = program.call("environment_project_creation_information");
  EXPECT_TRUE(information && information->ok) << (information ? information->error_text() : "the program ended");
  if (!information || !information->ok) return {};
  const auto& answer = information->value.as_object();
  Prepared prepared{{"templateVersion", answer.at("templates_version")}};
  for (const auto& entry : answer.at("templates").as_array()) {
    const auto& name = entry.as_object().at("display_name");
    if (name.is_string() && name.get_string() == kTemplateName) prepared["templateId"] = entry.as_object().at("id");
  }
  EXPECT_TRUE(prepared.contains("templateId")) << "the user's template is not in the list";
  return prepared;
}

Operation creation() {
  Operation op;
  op.name = "project creation";
  op.prepare = write_template;
  op.before = open_create_dialog;
  op.run = [](Program& program, const Prepared& prepared) -> std::optional<Answer> {
    if (!prepared.contains("templateId")) return Answer{false, "no template"};
    return program.call("environment_create_project", {{"basePath", (program.home() / "Projects").string()},
                                                       {"projectName", "Created"},
                                                       {"templateId", prepared.at("templateId")},
                                                       {"templateVersion", prepared.at("templateVersion")},
                                                       {"unityVersion", "2022.3.22f1"}});
  };
  op.open_next = [](Program& program) {
    auto list = program.call("environment_projects");
    EXPECT_TRUE(list && list->ok) << (list ? list->error_text() : "the program ended");
  };
  op.check = expect_project_folders_listed;
  op.watched = {"Projects"};
  return op;
}

TEST(ProjectCreationKill, ACreationKilledAnywhereLeavesNoProjectOrTheWholeOne) {
  const auto report = run_kill_test(creation());
  EXPECT_GT(report.points, 0u);
}

TEST(ProjectCreationKill, ACreationOnAFullDiskFailsAndLeavesNothing) {
  const auto report = run_full_disk_test(creation());
  EXPECT_GT(report.points, 0u);
}

}  // namespace
}  // namespace quelb::kill_anywhere
