// The template editor's save, of a new template and of an edited one, killed
// anywhere and given a full disk anywhere: the user's templates folder then
// holds the templates before or the saved one whole, and nothing else.

#include <regex>
#include <string>

#include <boost/json/array.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/tests/kill_anywhere/harness.hpp"
#include "app/tests/kill_anywhere/test_projects.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::kill_anywhere {
namespace {

namespace json = boost::json;

constexpr std::string_view kEdited = "Edited Template";

std::string templates_folder() { return "data/" + std::string(brumo_vpm::io::kDataFolderName) + "/brumo/templates"; }

// What the editor sends: the template's fields, and a long list of packages
// so that the file takes more than one write.
json::object editor_fields(std::string_view name) {
  json::array packages;
  for (int i = 0; i < 200; ++i) {
    packages.push_back(json::array{fmt::format("com.kill.package{}", i), fmt::format("^{}.{}", 1 + i % 3, i % 10)});
  }
  return {{"base", "com.kelvoran.brumo.blank"},
          {"name", name},
          {"unityRange", ">=2022.3"},
          {"vpmPackages", std::move(packages)},
          {"unityPackages", json::array{}}};
}

// A user's template saved once through the editor, as the one a user edits.
void write_templates(Home& home) {
  serve_repository(home, {});
  Program program(home);
  ASSERT_TRUE(program.ready());
  json::object fields = editor_fields(kEdited);
  fields["id"] = nullptr;
  fields["vpmPackages"] = json::array{};
  auto saved = program.call("environment_save_template", std::move(fields));
  ASSERT_TRUE(saved && saved->ok) << (saved ? saved->error_text() : "the program ended");
  // The project list made once, as by a user who has used the program: a
  // start's own refresh of the Unity editors, a moment after it, then only
  // changes the database it finds.
  auto listed = program.call("environment_projects");
  ASSERT_TRUE(listed && listed->ok) << (listed ? listed->error_text() : "the program ended");
  EXPECT_EQ(program.stop(), 0);
}

// A new template gets a random id, and every save its time: a template is
// taken without them.
void canonical_templates(Tree& tree) {
  static const std::regex kId(R"("id": "com\.kelvoran\.brumo\.user\.[0-9a-f]{32}")");
  static const std::regex kDate(R"("updateDate": "[^"]*")");
  for (auto& [path, content] : tree) {
    content =
        std::regex_replace(std::regex_replace(content, kId, R"("id": "<id>")"), kDate, R"("updateDate": "<date>")");
  }
}

Operation template_save(std::string name) {
  Operation op;
  op.name = std::move(name);
  op.prepare = write_templates;
  op.watched = {templates_folder()};
  op.canonical = canonical_templates;
  // The editor opens on the template list.
  op.before = [](Program& program) {
    auto listed = program.call("environment_project_creation_information");
    EXPECT_TRUE(listed && listed->ok) << (listed ? listed->error_text() : "the program ended");
    Prepared prepared;
    if (!listed || !listed->ok) return prepared;
    for (const auto& entry : listed->value.as_object().at("templates").as_array()) {
      const auto& shown = entry.as_object().at("display_name");
      if (shown.is_string() && shown.get_string() == kEdited) prepared["id"] = entry.as_object().at("id");
    }
    EXPECT_TRUE(prepared.contains("id")) << "the user's template is not in the list";
    return prepared;
  };
  op.open_next = [](Program& program) {
    auto listed = program.call("environment_project_creation_information");
    EXPECT_TRUE(listed && listed->ok) << (listed ? listed->error_text() : "the program ended");
  };
  return op;
}

Operation saving_a_new_template() {
  Operation op = template_save("saving a new template");
  op.run = [](Program& program, const Prepared&) {
    json::object fields = editor_fields("New Template");
    fields["id"] = nullptr;
    return program.call("environment_save_template", std::move(fields));
  };
  return op;
}

Operation saving_an_edited_template() {
  Operation op = template_save("saving an edited template");
  op.run = [](Program& program, const Prepared& prepared) -> std::optional<Answer> {
    if (!prepared.contains("id")) return Answer{false, "no template"};
    json::object fields = editor_fields(kEdited);
    fields["id"] = prepared.at("id");
    return program.call("environment_save_template", std::move(fields));
  };
  return op;
}

TEST(TemplateSaveKill, SavingANewTemplateKilledAnywhereLeavesNoneOrTheWholeOne) {
  const auto report = run_kill_test(saving_a_new_template());
  EXPECT_GT(report.points, 0u);
}

TEST(TemplateSaveKill, SavingANewTemplateOnAFullDiskFailsAndLeavesNothing) {
  const auto report = run_full_disk_test(saving_a_new_template());
  EXPECT_GT(report.points, 0u);
}

TEST(TemplateSaveKill, SavingAnEditedTemplateKilledAnywhereLeavesTheOldOrTheNewOne) {
  const auto report = run_kill_test(saving_an_edited_template());
  EXPECT_GT(report.points, 0u);
}

TEST(TemplateSaveKill, SavingAnEditedTemplateOnAFullDiskFailsAndKeepsTheOldOne) {
  const auto report = run_full_disk_test(saving_an_edited_template());
  EXPECT_GT(report.points, 0u);
}

}  // namespace
}  // namespace quelb::kill_anywhere
