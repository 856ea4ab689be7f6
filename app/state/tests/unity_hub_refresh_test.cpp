#include "app/state/unity_hub_refresh.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/unity_versions.hpp"

namespace quelb::state {
namespace {

namespace fs = std::filesystem;
using base::testing::ScopedEnv;

class UnityHubRefreshTest : public ::testing::Test {
 protected:
  UnityHubRefreshTest() { fs::create_directories(dir_ / "data"); }

  void use_method(UnityHubAccessMethod method) {
    auto edit = config_->load_mut();
    edit->unity_hub_access_method = method;
    ASSERT_TRUE(std::move(edit).save());
  }
  // The editors in the database, as "path version".
  std::vector<std::string> editors() {
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    EXPECT_TRUE(connection);
    std::vector<std::string> out;
    if (!connection) return out;
    for (const auto& record : brumo_vpm::diz_db::get_unity_versions(*connection)) {
      out.push_back(std::string(record.path().value_or("(none)")) + " " +
                    (record.version() ? record.version()->to_string() : "(none)"));
    }
    return out;
  }

  base::testing::TempDir dir_;
  // No Hub anywhere: not installed, no files of its own, not on the path.
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  ScopedEnv path_{"PATH", (dir_ / "no-bin").string()};
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "data");
  std::shared_ptr<GuiConfigState> config_ = GuiConfigState::load(io_);
  SettingsState settings_;
};

// The Hub's files list no editor, and are read as such; running a Hub that
// cannot be found answers false before the database is opened.
TEST_F(UnityHubRefreshTest, FollowsTheAccessMethodTheConfigurationGives) {
  struct Row {
    UnityHubAccessMethod method;
    bool found;
  };
  for (const Row row : {Row{UnityHubAccessMethod::CallHub, false}, Row{UnityHubAccessMethod::ReadConfig, true}}) {
    SCOPED_TRACE(to_string(row.method));
    use_method(row.method);
    auto refreshed = refresh_unity_from_hub(settings_, *config_, *io_);
    ASSERT_TRUE(refreshed) << refreshed.error().describe();
    EXPECT_EQ(*refreshed, row.found);
    EXPECT_EQ(fs::exists(dir_ / "data/diz.liteDb"), row.found);
  }
}

// The Hub the settings name is run, and the editors it lists replace the
// ones it listed before.
TEST_F(UnityHubRefreshTest, RunsTheHubTheSettingsNameAndStoresItsEditors) {
  use_method(UnityHubAccessMethod::CallHub);
  {
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(brumo_vpm::diz_db::insert_unity_version(*connection, "/e/2022/Editor/Unity",
                                                        brumo_vpm::version::UnityVersion::parse("2022.3.22f1"), true));
    ASSERT_TRUE(connection->save(*io_));
  }
  const fs::path hub = dir_.write_script(
      "hub/unityhub", "echo '2022.3.6f1 , installed at " + (dir_ / "u/Editor/Unity").string() + "'\n");
  dir_.write("data/settings.json", R"({"pathToUnityHub":")" + hub.string() + "\"}");
  auto refreshed = refresh_unity_from_hub(settings_, *config_, *io_);
  ASSERT_TRUE(refreshed) << refreshed.error().describe();
  EXPECT_TRUE(*refreshed);
  EXPECT_EQ(editors(), std::vector<std::string>{(dir_ / "u/Editor/Unity").string() + " 2022.3.6f1"});
}

}  // namespace
}  // namespace quelb::state
