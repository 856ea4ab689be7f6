#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/templates/project_creation.hpp"
#include "app/templates/testing/served_repository.hpp"
#include "app/templates/testing/unitypackage_writer.hpp"
#include "app/templates/tests/versions.hpp"
#include "base/log.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/environment/add_remote_repo.hpp"
#include "core/environment/settings.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/tar/tar_writer.hpp"

namespace quelb::templates {
namespace {

namespace fs = std::filesystem;
using brumo_vpm::io::DefaultEnvironmentIo;
using brumo_vpm::unity_project::UnityProject;
using brumo_vpm::version::VersionRange;
using Check = ProjectNameCheck;

using testing::range;
using testing::unity;

ProjectTemplate user_template(std::string id, std::string base, VpmDependencies dependencies = {},
                              std::vector<fs::path> packages = {}) {
  QuelbTemplateContent content;
  content.display_name = id;
  content.id = id;
  content.base = std::move(base);
  content.vpm_dependencies = std::move(dependencies);
  content.unity_packages = std::move(packages);
  return ProjectTemplate{.display_name = id,
                         .id = id,
                         .unity_versions = {},
                         .content = std::move(content),
                         .source_path = fs::path("brumo/templates") / (id + ".quelbtemplate"),
                         .update_date = {},
                         .available = true};
}

std::string dependency_text(const VpmDependencies& dependencies) {
  std::string out;
  for (const auto& [name, version] : dependencies) out += fmt::format("{}@{};", name, version.to_string());
  return out;
}

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(CheckProjectName, RulesInOrder) {
  base::testing::TempDir dir;
  dir.write("base/existing/file", "");
  dir.write("base/plain-file", "");
  dir.write("base/ex%ist\xC3\xA9", "");
  fs::create_symlink(dir / "nowhere", dir / "base/dangling");
  fs::create_symlink(dir / "base/existing", dir / "base/link");
  const fs::path base = dir / "base";
  struct Row {
    std::string name;
    Check expected;
    fs::path base_path = {};
  } rows[] = {
      {"", Check::InvalidNameForFolderName},
      {" \t\xC2\xA0\xE3\x80\x80", Check::InvalidNameForFolderName},
      {std::string(255, 'a'), Check::Ok},
      {std::string(256, 'a'), Check::InvalidNameForFolderName},
      {repeat("\xE3\x81\x82", 85), Check::WideChar},
      {repeat("\xE3\x81\x82", 86), Check::InvalidNameForFolderName},
      {" con ", Check::InvalidNameForFolderName},
      {"\xC2\xA0"
       "Com1",
       Check::InvalidNameForFolderName},
      {"lpt0", Check::InvalidNameForFolderName},
      {"CON.txt", Check::Ok},
      {"COM10", Check::Ok},
      {"a|b", Check::InvalidNameForFolderName},
      {"a:b", Check::InvalidNameForFolderName},
      {"../x", Check::InvalidNameForFolderName},
      {"a\\b", Check::InvalidNameForFolderName},
      {"tab\tinside.", Check::Ok},
      {"  existing\xE3\x80\x80", Check::AlreadyExists},
      {"plain-file", Check::AlreadyExists},
      {"ex%ist\xC3\xA9", Check::AlreadyExists},
      {"link", Check::AlreadyExists},
      {"dangling", Check::Ok},
      {"100%", Check::MayCompatibilityProblem},
      {"100% \xC3\xA9", Check::MayCompatibilityProblem},
      {"\xC3\xA9t\xC3\xA9", Check::WideChar},
      {"anything", Check::Ok, dir / "missing/base"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(check_project_name(row.base_path.empty() ? base : row.base_path, row.name), row.expected);
  }
}

TEST(RecentProjectLocations, MovedToTheEndAndAtMostEightKept) {
  struct Row {
    std::vector<std::string> before;
    std::string location;
    std::vector<std::string> after;
  } rows[] = {
      {{}, "a", {"a"}},
      {{"a", "b", "c"}, "a", {"b", "c", "a"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "n", {"3", "4", "5", "6", "7", "8", "9", "n"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8"}, "n", {"2", "3", "4", "5", "6", "7", "8", "n"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "1", {"2", "3", "4", "5", "6", "7", "8", "9", "1"}},
      {{"/A"}, "/a", {"/A", "/a"}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.location);
    remember_project_location(row.before, row.location);
    EXPECT_EQ(row.before, row.after);
  }
}

TEST(ResolveTemplate, ChainsMergeOverTheirBases) {
  const std::vector<ProjectTemplate> list = {
      user_template("com.example.lower", std::string(kWorldsId),
                    {{"com.ziruro.worlds", range("3.x")}, {"com.example.tools", range(">=1.0.0")}},
                    {"/p/one.unitypackage"}),
      user_template("com.example.upper", "com.example.lower",
                    {{"com.example.tools", range("<2.0.0")}, {"com.example.extra", range("1.2.3")}},
                    {"/p/two.unitypackage"}),
      user_template("com.example.blank", std::string(kBlankId)),
      user_template("com.example.peer", "com.kelvoran.brumo.diz.My Template"),
  };
  const auto by_id = index_templates(list);
  auto upper = resolve_template(by_id, "com.example.upper", unity("2022.3.22f1"));
  ASSERT_TRUE(upper.has_value() && upper->has_value());
  EXPECT_EQ(dependency_text((*upper)->vpm_dependencies),
            "com.ziruro.worlds@3.x;com.example.tools@<2.0.0 >=1.0.0;com.example.extra@1.2.3;");
  EXPECT_EQ((*upper)->unity_packages, (std::vector<fs::path>{"/p/one.unitypackage", "/p/two.unitypackage"}));
  ASSERT_TRUE(std::holds_alternative<ArchiveBase>((*upper)->base));
  EXPECT_EQ(std::get<ArchiveBase>((*upper)->base).bytes.data(),
            choose_builtin_archive(kWorldsId, unity("2022.3.22f1"))->data());

  auto blank = resolve_template(by_id, "com.example.blank", unity("6000.0.1f1"));
  ASSERT_TRUE(blank.has_value() && blank->has_value());
  EXPECT_EQ(std::get<BlankBase>((*blank)->base).unity_version, unity("6000.0.1f1"));
  auto peer = resolve_template(by_id, "com.example.peer", unity("2022.3.22f1"));
  ASSERT_TRUE(peer.has_value() && peer->has_value());
  EXPECT_EQ(std::get<DizTemplateBase>((*peer)->base).name, "My Template");
  // The prefix is taken off once: what remains is the folder name, checked where it is copied.
  auto doubled = resolve_template(by_id, "com.kelvoran.brumo.diz.com.kelvoran.brumo.diz.X", unity("2022.3.22f1"));
  ASSERT_TRUE(doubled.has_value() && doubled->has_value());
  EXPECT_EQ(std::get<DizTemplateBase>((*doubled)->base).name, "com.kelvoran.brumo.diz.X");

  auto bad_version = resolve_template(by_id, "com.example.upper", unity("2021.3.1f1"));
  ASSERT_FALSE(bad_version.has_value());
  EXPECT_EQ(bad_version.error(), "bad version for worlds template: 2021.3.1f1");
}

TEST(ResolveTemplate, UnknownIdsAndCyclesAreNotFound) {
  base::ScopedLogCapture logs;
  std::vector<ProjectTemplate> list = {
      user_template("com.example.a", "com.example.b"),
      user_template("com.example.b", "com.example.a"),
      user_template("com.example.self", "com.example.self"),
      user_template("com.example.orphan", "com.example.none"),
      user_template("com.example.later", std::string(kBlankId)),
  };
  // A long chain that does reach a real base, and one too deep to be real.
  list.push_back(user_template("com.example.chain0", std::string(kBlankId)));
  for (int i = 1; i < 200; ++i) {
    list.push_back(user_template(fmt::format("com.example.chain{}", i), fmt::format("com.example.chain{}", i - 1)));
  }
  ProjectTemplate no_content = user_template("com.example.later", "com.example.none");
  no_content.content.reset();
  list.push_back(no_content);  // the later entry of one id wins
  const auto by_id = index_templates(list);
  for (const char* id :
       {"com.example.a", "com.example.self", "com.example.orphan", "com.example.none", "com.example.chain199"}) {
    SCOPED_TRACE(id);
    auto resolved = resolve_template(by_id, id, unity("2022.3.22f1"));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_FALSE(resolved->has_value());
  }
  auto shallow = resolve_template(by_id, "com.example.chain20", unity("2022.3.22f1"));
  ASSERT_TRUE(shallow.has_value());
  EXPECT_TRUE(shallow->has_value());
  auto missing_content = resolve_template(by_id, "com.example.later", unity("2022.3.22f1"));
  ASSERT_FALSE(missing_content.has_value());
  EXPECT_EQ(missing_content.error(), "no .quelbtemplate info");
}

class CreateProjectTest : public ::testing::Test {
 protected:
  CreateProjectTest()
      : environment(dir / "data"),
        config(state::GuiConfigState::load(std::make_shared<DefaultEnvironmentIo>(dir / "data"))) {
    fs::create_directories(dir / "data");
  }

  // A creation whose project is named and kept, as once it is registered.
  std::expected<CreatedProject, TemplateError> create(std::string name, std::string template_id,
                                                      std::string version = "2022.3.22f1") {
    auto created = create_unkept(std::move(name), std::move(template_id), std::move(version));
    if (!created) return std::unexpected(std::move(created.error()));
    if (auto* refusal = std::get_if<CreationRefusal>(&*created)) return *refusal;
    return kept(std::get<NewProject>(*created));
  }
  static std::expected<CreatedProject, TemplateError> kept(NewProject& made) {
    if (auto named = made.take_final_name(); !named) return std::unexpected(TemplateError{std::move(named.error())});
    made.keep();
    return std::move(made.project);
  }
  std::expected<NewProjectOrRefusal, TemplateError> create_unkept(std::string name, std::string template_id,
                                                                  std::string version = "2022.3.22f1") {
    return create_project_folder(environment, *config, templates,
                                 {.base_path = dir / "projects",
                                  .project_name = std::move(name),
                                  .template_id = std::move(template_id),
                                  .unity_version = std::move(version)});
  }
  // A package placing `file` with `content`.
  fs::path package(std::string_view name, std::string_view guid, std::string_view file, std::string_view content) {
    return dir.write(fmt::format("packages/{}.unitypackage", name),
                     testing::unitypackage_bytes(
                         {{std::string(guid), std::string(file), "fileFormatVersion: 2\n", std::string(content)}}));
  }

  base::testing::TempDir dir;
  DefaultEnvironmentIo environment;
  std::shared_ptr<state::GuiConfigState> config;
  std::vector<ProjectTemplate> templates;
  base::ScopedLogCapture logs;
};

TEST_F(CreateProjectTest, AUserTemplateOverTheWorldsBase) {
  const fs::path first = package("first", "0123456789abcdef0123456789abcdef", "Assets/Shared.txt", "first");
  const fs::path second = package("second", "fedcba9876543210fedcba9876543210", "Assets/Shared.txt", "second");
  templates = {user_template("com.example.world", std::string(kWorldsId),
                             {{"com.ziruro.worlds", range("3.7.0")}, {"com.example.tools", range("^1.2")}},
                             {first, second})};
  auto created = create("My World", "com.example.world");
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  ASSERT_TRUE(std::holds_alternative<UnityProject>(*created));

  const fs::path folder = dir / "projects/My World";
  EXPECT_EQ(dir.read("projects/My World/Assets/Shared.txt"), "second");
  const std::string settings = dir.read("projects/My World/ProjectSettings/ProjectSettings.asset");
  EXPECT_NE(settings.find("\n  productName: \"My World\"\n"), std::string::npos);
  EXPECT_EQ(settings.find("productGUID: 00000000000000000000000000000000"), std::string::npos);

  auto loaded = UnityProject::load(folder);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().describe();
  EXPECT_EQ(loaded->unity_version(), unity("2022.3.22f1"));
  std::string dependencies;
  for (const auto& [name, dependency] : loaded->vpm_manifest().dependencies()) {
    dependencies += fmt::format("{}@{};", name, dependency.version.to_string());
  }
  EXPECT_EQ(dependencies, "com.ziruro.worlds@=3.7.0;com.example.tools@^1.2;");
  EXPECT_EQ(loaded->detect_project_type(), std::get<UnityProject>(*created).detect_project_type());

  const auto remembered = config->get()->config;
  EXPECT_EQ(remembered.recent_project_locations, std::vector<std::string>{(dir / "projects").string()});
  EXPECT_EQ(remembered.last_used_template, "com.example.world");
  const auto info = logs.sink().messages(base::LogLevel::Info);
  EXPECT_NE(std::ranges::find(info, fmt::format("extracting unity package: {}", first.string())), info.end());
}

TEST_F(CreateProjectTest, TheBlankBaseHasNoSettingsToStamp) {
  auto created = create("Blank", std::string(kBlankId), "6000.0.23f1");
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(
      base::testing::folder_tree(dir / "projects/Blank"),
      (std::map<std::string, std::string>{{"Assets", "<dir>"},
                                          {"Packages", "<dir>"},
                                          {"ProjectSettings", "<dir>"},
                                          {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 6000.0.23f1\n"}}));
  const auto info = logs.sink().messages(base::LogLevel::Info);
  EXPECT_NE(std::ranges::find(info, "Updating ProjectSettings.asset"), info.end());
  EXPECT_EQ(std::get<UnityProject>(*created).unity_version(), unity("6000.0.23f1"));
}

TEST_F(CreateProjectTest, APeerTemplateFolderIsCopied) {
  dir.write("data/Templates/Peer/Assets/Scene.unity", "scene");
  dir.write("data/Templates/Peer/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2019.4.31f1\n");
  dir.write("data/Templates/Peer/ProjectSettings/ProjectSettings.asset",
            "PlayerSettings:\n  productGUID: 0123\n  productName: Peer\n");
  auto created = create("From Peer", "com.kelvoran.brumo.diz.Peer");
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_EQ(dir.read("projects/From Peer/Assets/Scene.unity"), "scene");
  EXPECT_NE(dir.read("projects/From Peer/ProjectSettings/ProjectSettings.asset").find("productName: \"From Peer\"\n"),
            std::string::npos);
  // The peer folder keeps its own Unity version, whatever was asked for.
  EXPECT_EQ(std::get<UnityProject>(*created).unity_version(), unity("2019.4.31f1"));

  dir.write("data/secret/Assets/key", "k");
  auto outside = create("Outside", "com.kelvoran.brumo.diz.../secret");
  ASSERT_FALSE(outside.has_value());
  EXPECT_FALSE(fs::exists(dir / "projects/Outside/Assets/key"));
}

// Packages served from a repository on the loopback server, as a user who
// added that repository has them: the template's packages are resolved
// against them and installed into the new project.
TEST_F(CreateProjectTest, ThePackagesOfTheTemplateAreResolvedAndInstalled) {
  base::testing::HttpServer server;
  brumo_vpm::http::CurlHttpClient client;
  const testing::ServedPackage served[] = {{"com.ziruro.worlds", "3.7.0"},
                                           {"com.ziruro.worlds", "3.8.0"},
                                           {"com.example.tools", "1.2.5"},
                                           {"com.example.tools", "2.0.0"}};
  const std::string index = testing::serve_repository(server, served);
  dir.write("data/brumo/settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
  auto settings = brumo_vpm::environment::Settings::load(environment);
  ASSERT_TRUE(settings.has_value());
  auto added = brumo_vpm::environment::add_remote_repo(*settings, *brumo_vpm::url::Url::parse(index), std::nullopt, {},
                                                       environment, client);
  ASSERT_TRUE(added.has_value());
  ASSERT_TRUE(added->keep());
  auto collection = brumo_vpm::environment::PackageCollection::load(*settings, environment);
  ASSERT_TRUE(collection.has_value());
  const brumo_vpm::unity_project::EnvironmentPackageInstaller installer(environment, &client);

  templates = {user_template("com.example.world", std::string(kWorldsId),
                             {{"com.ziruro.worlds", range("3.7.0")}, {"com.example.tools", range("^1.2")}}),
               user_template("com.example.lost", std::string(kWorldsId), {{"com.example.none", range("1.0.0")}})};
  auto created = create_unkept("Served", "com.example.world");
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  auto& served_project = std::get<NewProject>(*created);
  auto installed = install_project_packages(served_project.project, *collection, installer);
  ASSERT_TRUE(installed.has_value()) << installed.error().to_string();
  // The packages went in before the project took its name.
  EXPECT_FALSE(fs::exists(dir / "projects/Served"));
  EXPECT_TRUE(fs::exists(served_project.folder.path() / "Packages/com.ziruro.worlds/package.json"));
  ASSERT_TRUE(kept(served_project).has_value());
  auto loaded = UnityProject::load(dir / "projects/Served");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().describe();
  for (const auto& [name, version] :
       {std::pair{"com.ziruro.worlds", "3.7.0"}, std::pair{"com.example.tools", "1.2.5"}}) {
    SCOPED_TRACE(name);
    const auto locked = loaded->get_locked(name);
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(locked->version.to_string(), version);
    const auto* package = loaded->get_installed_package(name);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->version.to_string(), version);
    EXPECT_EQ(dir.read(fmt::format("projects/Served/Packages/{}/Runtime/Code.cs", name)),
              testing::served_source(name, version));
  }
  EXPECT_FALSE(loaded->should_resolve());

  auto lost = create_unkept("Lost", "com.example.lost");
  ASSERT_TRUE(lost.has_value()) << lost.error().to_string();
  auto& lost_project = std::get<NewProject>(*lost);
  const auto before = base::testing::folder_tree(lost_project.folder.path());
  auto missing = install_project_packages(lost_project.project, *collection, installer);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Following dependencies are not found: com.example.none@=1.0.0");
  const auto* unresolved = std::get_if<brumo_vpm::unity_project::ResolvePackageError>(&missing.error().error);
  ASSERT_NE(unresolved, nullptr);
  const auto* not_found = std::get_if<brumo_vpm::unity_project::DependenciesNotFound>(&unresolved->error);
  ASSERT_NE(not_found, nullptr);
  ASSERT_EQ(not_found->dependencies.size(), 1u);
  EXPECT_EQ(not_found->dependencies[0].name, "com.example.none");
  EXPECT_EQ(not_found->dependencies[0].range.to_string(), "=1.0.0");
  // Nothing was written: the project can be named and kept as it is.
  EXPECT_EQ(base::testing::folder_tree(lost_project.folder.path()), before);
}

TEST_F(CreateProjectTest, RefusalsAndFailuresLeaveNothingOfTheNewProject) {
  templates = {user_template("com.example.orphan", "com.example.none")};
  // Checked before anything is touched.
  struct Row {
    std::string name, version, error;
  } refused[] = {
      {"Fine", "2022.3", "Bad Unity Version (unparsable)"},
      {"../x", "2022.3.22f1", "invalid project name \"../x\": not a single file or folder name"},
      {"a/b", "2022.3.22f1", "invalid project name \"a/b\": not a single file or folder name"},
      {".", "2022.3.22f1", "invalid project name \".\": not a single file or folder name"},
      {"", "2022.3.22f1", "invalid project name \"\": not a single file or folder name"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    auto created = create(row.name, std::string(kBlankId), row.version);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().to_string(), row.error);
  }
  EXPECT_FALSE(fs::exists(dir / "projects"));
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_TRUE(config->get()->config.recent_project_locations.empty());

  dir.write("projects/Taken/keep", "k");
  auto taken = create("Taken", std::string(kBlankId));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(std::get<CreationRefusal>(*taken), CreationRefusal::AlreadyExists);
  EXPECT_EQ(base::testing::folder_tree(dir / "projects/Taken").size(), 1u);
  EXPECT_EQ(config->get()->config.last_used_template, std::string(kBlankId));

  for (const char* id : {"com.example.none", "com.example.orphan"}) {
    SCOPED_TRACE(id);
    auto missing = create(id, id);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(std::get<CreationRefusal>(*missing), CreationRefusal::TemplateNotFound);
    EXPECT_FALSE(fs::exists(dir / "projects" / id));
  }

  auto bad_archive = create("Old", std::string(kAvatarsId), "2021.3.1f1");
  ASSERT_FALSE(bad_archive.has_value());
  EXPECT_EQ(bad_archive.error().to_string(), "bad version for avatars: 2021.3.1f1");

  templates = {
      user_template("com.example.broken", std::string(kWorldsId), {}, {dir / "packages/missing.unitypackage"})};
  auto broken = create("Broken", "com.example.broken");
  ASSERT_FALSE(broken.has_value());
  // A creation that does not end leaves no half-made project: under its name
  // or beside it, nothing but what was there before.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir / "projects")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Taken"});
}

// A new project that is never kept (its packages failed, its registration
// did) goes again, before or after it took its name, and leaves the
// projects folder as it was.
TEST_F(CreateProjectTest, ANewProjectThatIsNotKeptGoesAgain) {
  fs::create_directories(dir / "projects");
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "not named");
    {
      auto created = create_unkept("Blank", std::string(kBlankId));
      ASSERT_TRUE(created.has_value()) << created.error().to_string();
      ASSERT_TRUE(std::holds_alternative<NewProject>(*created));
      auto& made = std::get<NewProject>(*created);
      EXPECT_EQ(made.folder.final_path(), dir / "projects/Blank");
      EXPECT_FALSE(fs::exists(dir / "projects/Blank"));
      EXPECT_TRUE(fs::exists(made.folder.path() / "ProjectSettings/ProjectVersion.txt"));
      if (named) {
        ASSERT_TRUE(made.take_final_name().has_value());
        EXPECT_TRUE(fs::exists(dir / "projects/Blank/ProjectSettings/ProjectVersion.txt"));
        EXPECT_EQ(made.project.unity_version(), unity("2022.3.22f1"));
      }
    }
    EXPECT_TRUE(fs::is_empty(dir / "projects"));
    EXPECT_TRUE(fs::is_empty(dir / "data" / brumo_vpm::io::kUnfinishedFolder));
  }
}

// An error met while the project has its temporary name (a package that did
// not go in) names the project where the user will look for it.
TEST_F(CreateProjectTest, AnErrorInTheTemporaryFolderNamesTheProject) {
  auto created = create_unkept("Named", std::string(kBlankId));
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  const auto& made = std::get<NewProject>(*created);
  const std::string temporary = made.folder.path().string();
  const std::string named = (dir / "projects/Named").string();
  const base::IoError error =
      base::IoError::from_errno(ENOSPC, fmt::format("write {}/Packages/a and {}/Packages/b", temporary, temporary))
          .with_context(fmt::format("install into {}", temporary));
  const base::IoError shown = made.as_named(error);
  EXPECT_EQ(shown.kind(), error.kind());
  EXPECT_EQ(shown.describe(),
            fmt::format("install into {}: write {}/Packages/a and {}/Packages/b: No space left on device (os error 28)",
                        named, named, named));
}

// What a template carries cannot make a creation write outside the new
// project: links in a peer's template folder are not copied, so a Unity
// package's asset of their name lands in a real folder of the project, and a
// Unity package's own link is refused with the whole creation.
TEST_F(CreateProjectTest, NothingATemplateCarriesWritesOutsideTheNewProject) {
  using Tree = std::map<std::string, std::string>;
  dir.write("outside/kept.txt", "kept");
  dir.write("outside/settings.asset", "PlayerSettings:\n  productName: Outside\n");
  const Tree outside = base::testing::folder_tree(dir / "outside");
  dir.write("data/Templates/Linked/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  fs::create_directories(dir / "data/Templates/Linked/Assets");
  fs::create_directory_symlink(dir / "outside", dir / "data/Templates/Linked/Assets/lnk");
  fs::create_symlink(dir / "outside/settings.asset",
                     dir / "data/Templates/Linked/ProjectSettings/ProjectSettings.asset");
  dir.write("data/Templates/LinkedAssets/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  fs::create_directory_symlink(dir / "outside", dir / "data/Templates/LinkedAssets/Assets");

  const auto link_asset = [&] {
    brumo_vpm::zip::StringSink sink;
    testing::UnityPackageWriter writer(sink);
    const std::string guid = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(writer
                    .add_raw(brumo_vpm::tar::make_header({.name = guid + "/asset",
                                                          .type_flag = brumo_vpm::tar::kTypeSymlink,
                                                          .link_name = (dir / "outside").string()}),
                             "")
                    .has_value());
    EXPECT_TRUE(writer.add_member(guid + "/asset.meta", "m").has_value());
    EXPECT_TRUE(writer.add_member(guid + "/pathname", "Assets/lnk").has_value());
    EXPECT_TRUE(
        writer.add_asset("fedcba9876543210fedcba9876543210", "Assets/lnk/kept.txt", "m", "written").has_value());
    EXPECT_TRUE(writer.finish().has_value());
    return dir.write("packages/link.unitypackage", sink.text);
  };
  const fs::path through = package("through", "fedcba9876543210fedcba9876543210", "Assets/lnk/kept.txt", "written");
  const fs::path into = package("into", "fedcba9876543210fedcba9876543210", "Assets/kept.txt", "written");

  struct Row {
    const char* what;
    std::string base;
    fs::path unity_package;
    std::string error;  // empty: made, with `inside` below its Assets
    Tree inside = {};
  } rows[] = {
      {"a peer template's linked folder, then an asset through its name", "com.kelvoran.brumo.diz.Linked", through, "",
       Tree{{"lnk", "<dir>"}, {"lnk/kept.txt", "written"}, {"lnk/kept.txt.meta", "fileFormatVersion: 2\n"}}},
      {"a peer template whose Assets is a link", "com.kelvoran.brumo.diz.LinkedAssets", into, "",
       Tree{{"kept.txt", "written"}, {"kept.txt.meta", "fileFormatVersion: 2\n"}}},
      {"a Unity package's link, then an asset through it", std::string(kBlankId), link_asset(),
       "member of 0123456789abcdef0123456789abcdef is not a regular file: 0123456789abcdef0123456789abcdef/asset"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    templates = {user_template("com.example.hostile", row.base, {}, {row.unity_package})};
    auto created = create("Hostile", "com.example.hostile");
    if (row.error.empty()) {
      ASSERT_TRUE(created.has_value()) << created.error().to_string();
      EXPECT_EQ(base::testing::folder_tree(dir / "projects/Hostile/Assets"), row.inside);
      // The settings were a link to a file outside: not copied, so not stamped.
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "projects/Hostile/ProjectSettings/ProjectSettings.asset")));
      fs::remove_all(dir / "projects/Hostile");
    } else {
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(created.error().to_string(), row.error);
      EXPECT_TRUE(fs::is_empty(dir / "projects"));
    }
    EXPECT_EQ(base::testing::folder_tree(dir / "outside"), outside);
  }
}

TEST_F(CreateProjectTest, APackageThatIsNoRegularFileIsRefusedWithoutAWait) {
  fs::create_directories(dir / "packages/folder.unitypackage");
  ASSERT_EQ(::mkfifo((dir / "packages/pipe.unitypackage").c_str(), 0600), 0);
  // Nothing ever writes to the FIFO: an open that waited for a writer would hang here.
  for (const fs::path& package :
       {dir / "packages/pipe.unitypackage", fs::path("/dev/zero"), dir / "packages/folder.unitypackage"}) {
    SCOPED_TRACE(package.string());
    templates = {user_template("com.example.odd", std::string(kWorldsId), {}, {package})};
    const std::string name = "Odd " + package.filename().string();
    auto created = create(name, "com.example.odd");
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().to_string(), fmt::format("open {}: not a regular file", package.string()));
  }
}

}  // namespace
}  // namespace quelb::templates
