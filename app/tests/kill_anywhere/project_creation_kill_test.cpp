// Creating a project from a user's template with Unity packages, with and
// without VPM packages from a repository of the test's own, killed anywhere,
// given a full disk anywhere, and cancelled while its packages download: the
// projects folder then holds no new project or the whole one, registered,
// and a cancelled creation leaves none.

#include <future>
#include <memory>
#include <mutex>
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

// What the template with packages asks for, and what that brings along.
const std::vector<ServedPackage> kTemplatePackages = {
    {"com.example.base", "1.0.0"},
    {"com.example.tools", "1.0.0", R"("com.example.base":">=1.0.0")"},
};

enum class Packages { None, FromTheRepository };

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

// The user's template: the blank base, two Unity packages and, with
// packages, com.example.tools from the user's repository, saved through the
// template editor's command as a user does.
void write_template(Home& home, Packages packages, std::shared_future<void> hold_downloads = {}) {
  const bool served = packages == Packages::FromTheRepository;
  serve_repository(home, served ? kTemplatePackages : std::vector<ServedPackage>{}, std::move(hold_downloads));
  fetch_repositories(home);
  fs::create_directories(home / "Projects");
  const fs::path first = home.write("Packages/first.unitypackage", unity_package("First", 12));
  const fs::path second = home.write("Packages/second.unitypackage", unity_package("Second", 8));
  json::array vpm_packages;
  if (served) vpm_packages.push_back(json::array{"com.example.tools", "1.0.0"});
  Program program(home);
  ASSERT_TRUE(program.ready());
  auto saved =
      program.call("environment_save_template", {{"id", nullptr},
                                                 {"base", "com.kelvoran.brumo.blank"},
                                                 {"name", kTemplateName},
                                                 {"unityRange", ">=2022.3"},
                                                 {"vpmPackages", std::move(vpm_packages)},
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

std::optional<Answer> create(Program& program, const Prepared& prepared) {
  if (!prepared.contains("templateId")) return Answer{false, "no template"};
  return program.call("environment_create_project", {{"basePath", (program.home() / "Projects").string()},
                                                     {"projectName", "Created"},
                                                     {"templateId", prepared.at("templateId")},
                                                     {"templateVersion", prepared.at("templateVersion")},
                                                     {"unityVersion", "2022.3.22f1"}});
}

Operation creation(Packages packages) {
  Operation op;
  op.name = packages == Packages::None ? "project creation" : "project creation with packages";
  op.prepare = [packages](Home& home) { write_template(home, packages); };
  op.before = open_create_dialog;
  op.run = create;
  op.open_next = [](Program& program) {
    auto list = program.call("environment_projects");
    EXPECT_TRUE(list && list->ok) << (list ? list->error_text() : "the program ended");
  };
  op.check = expect_project_folders_listed;
  op.watched = {"Projects"};
  return op;
}

// The packages' downloads, held until the cancelled call has its answer.
struct HeldDownloads {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  std::once_flag once;
  void release() {
    std::call_once(once, [this] { promise.set_value(); });
  }
};

// The creation with packages, and the user's Cancel once a package is
// downloading, sent as the creation dialog sends it.
Operation cancelled_creation(const std::shared_ptr<HeldDownloads>& held) {
  Operation op = creation(Packages::FromTheRepository);
  op.prepare = [held](Home& home) { write_template(home, Packages::FromTheRepository, held->future); };
  op.run = [held](Program& program, const Prepared& prepared) -> std::optional<Answer> {
    const std::string project = (program.home() / kCreated).string();
    bool cancelled = false;
    EXPECT_TRUE(program.listen("package-install-progress"));
    program.on_event([&](std::string_view name, const json::value& payload) {
      if (cancelled || name != "package-install-progress" || !payload.is_object()) return;
      const auto& report = payload.as_object();
      EXPECT_EQ(report.at("project_path"), json::value(project)) << "the progress names another project";
      for (const auto& package : report.at("packages").as_array()) {
        if (package.as_object().at("step") != "Downloading") continue;
        program.emit("package-install-cancel", json::object{{"project_path", project}});
        cancelled = true;
        return;
      }
    });
    auto answer = create(program, prepared);
    program.on_event({});
    held->release();
    EXPECT_TRUE(cancelled) << "no package was seen downloading";
    return answer;
  };
  return op;
}

TEST(ProjectCreationKill, ACreationKilledAnywhereLeavesNoProjectOrTheWholeOne) {
  EXPECT_GT(run_kill_test(creation(Packages::None)).points, 0u);
}
TEST(ProjectCreationKill, ACreationWithPackagesKilledAnywhereLeavesNoProjectOrTheWholeOne) {
  EXPECT_GT(run_kill_test(creation(Packages::FromTheRepository)).points, 0u);
}

TEST(ProjectCreationKill, ACreationOnAFullDiskFailsAndLeavesNothing) {
  EXPECT_GT(run_full_disk_test(creation(Packages::None)).points, 0u);
}
TEST(ProjectCreationKill, ACreationWithPackagesOnAFullDiskFailsAndLeavesNothing) {
  EXPECT_GT(run_full_disk_test(creation(Packages::FromTheRepository)).points, 0u);
}

TEST(ProjectCreationKill, ACreationCancelledWhileItsPackagesDownloadLeavesNothing) {
  auto held = std::make_shared<HeldDownloads>();
  run_cancel_test(cancelled_creation(held));
  held->release();
}

}  // namespace
}  // namespace quelb::kill_anywhere
