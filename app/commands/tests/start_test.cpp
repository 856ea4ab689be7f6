/*
 * Checks which page the start window opens, which addresses it may navigate to and what size it
 * gets, then how a changed size reaches the config file. The pure functions are tested from tables
 * of input and result. The saving tests share a fixture whose config lives in a temporary folder:
 * resizes go to a WindowSizeSaver, which writes after a delay, and the outcome is read from the
 * captured log, the state and the disk. Each saver sits in an inner block, because destroying it
 * drops a pending save and so settles the result before the last checks.
 */
#include "app/commands/start.hpp"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

namespace quelb::commands::start {
namespace {

using base::testing::TempDir;
using state::WindowSize;

// The lowest clear bit among the low five picks the page, whatever is set above it: 23 is binary
// 10111, so bit 3 is clear and the backups page comes first although bit 4 is done. 30 (11110)
// goes back to the first page. Bits above the fifth are ignored, so 31 | 64 counts as finished.
TEST(StartPage, FirstUnfinishedSetupPage) {
  struct Row {
    std::uint32_t progress;
    std::string_view page;
  };
  for (const Row& row : {Row{0, "/setup/appearance/"}, Row{1, "/setup/unity-hub/"}, Row{3, "/setup/project-path/"},
                         Row{7, "/setup/backups/"}, Row{23, "/setup/backups/"}, Row{15, "/setup/system-setting/"},
                         Row{30, "/setup/appearance/"}, Row{31, "/projects/"}, Row{0xFFFFFFFF, "/projects/"},
                         Row{31 | 64, "/projects/"}}) {
    SCOPED_TRACE(row.progress);
    EXPECT_EQ(first_page(row.progress), row.page);
  }
}

// Scheme, host and port must all match. The row without a port means port 80, and localhost is
// refused because names are compared, not resolved.
TEST(StartWindow, NavigationOnlyToTheWholeAppOrigin) {
  auto app = brumo_vpm::url::Url::parse("http://127.0.0.1:41234/")->origin();
  struct Row {
    std::string_view url;
    bool allowed;
  };
  for (const Row& row : {
           Row{"http://127.0.0.1:41234/projects/", true},
           Row{"http://127.0.0.1:41234/auth?token=00", true},
           Row{"http://127.0.0.1:41235/", false},  // another local server
           Row{"http://127.0.0.1/", false},
           Row{"https://127.0.0.1:41234/", false},
           Row{"ws://127.0.0.1:41234/", false},
           Row{"http://localhost:41234/", false},
           Row{"http://127.0.0.1.example.com:41234/", false},
           Row{"https://example.com/", false},
           Row{"file:///etc/passwd", false},
           Row{"about:blank", false},
           Row{"not a url", false},
       }) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(is_app_origin_url(row.url, app), row.allowed);
  }
}

// Both sides must exceed 100, or the saved size is dropped as a whole. Sides that are too large
// are cut one by one, so 2000x100000 keeps its width.
TEST(StartWindow, SavedSizeIsAppliedOnlyWhenSaneAndClamped) {
  struct Row {
    WindowSize saved;
    std::optional<WindowSize> applied;
  };
  for (const Row& row : {
           Row{{1300, 800}, WindowSize{1300, 800}},
           Row{{101, 101}, WindowSize{101, 101}},
           Row{{100, 800}, std::nullopt},
           Row{{800, 0}, std::nullopt},
           Row{{4294967295u, 900}, WindowSize{kMaxWindowSide, 900}},
           Row{{2000, 100000}, WindowSize{2000, kMaxWindowSide}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(row.saved.width) + "x" + ::testing::PrintToString(row.saved.height));
    EXPECT_EQ(initial_window_size(row.saved), row.applied);
  }
}

TEST(StartWindow, LogicalSizeFromPhysicalPixels) {
  // 1951 / 1.5 is 1300.67, which rounds to 1301.
  EXPECT_EQ(logical_size(1951, 1200, 1.5), (WindowSize{1301, 800}));
  EXPECT_EQ(logical_size(1300, 800, 1.0), (WindowSize{1300, 800}));
  EXPECT_EQ(logical_size(3, 1, 2.0), (WindowSize{2, 1}));  // 1.5 and 0.5 round away from zero
  // A result beyond 32 bits stops at the largest value instead of wrapping around.
  EXPECT_EQ(logical_size(1e12, 10, 1.0), (WindowSize{4294967295u, 10}));
  // No size can be derived from a zero or NaN scale, so there is no result rather than a garbage
  // one.
  EXPECT_EQ(logical_size(100, 100, 0.0), std::nullopt);
  EXPECT_EQ(logical_size(100, 100, std::nan("")), std::nullopt);
}

class WindowSizeSaving : public ::testing::Test {
 protected:
  WindowSizeSaving() {
    ::setenv("LANG", "en_US.UTF-8", 1);
    state_ = state::GuiConfigState::load(std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_.path()));
  }
  // Each write of the config by the saver logs one Info line, so this list doubles as a count of
  // saves with their values.
  std::vector<std::string> saves() { return capture_.sink().messages(base::LogLevel::Info); }

  TempDir dir_;
  base::ScopedLogCapture capture_;
  std::shared_ptr<state::GuiConfigState> state_;
};

TEST_F(WindowSizeSaving, ARunOfResizesIsSavedOnceWithTheLastSize) {
  {
    // A delay far longer than a busy machine takes between the calls.
    WindowSizeSaver saver(state_, std::chrono::seconds(2));
    saver.on_resize(1000, 700, 1.0, false);
    saver.on_resize(1100, 700, 1.0, false);
    saver.on_resize(1951, 1200, 1.5, false);
    // Waiting inside the block matters: leaving it earlier would destroy the saver and lose the
    // save.
    ASSERT_TRUE(base::testing::eventually([&] { return !saves().empty(); }));
  }
  EXPECT_EQ(saves(), std::vector<std::string>{"saving window size: 1301x800, full: false"});
  EXPECT_EQ(state_->get()->config.window_size, (WindowSize{1301, 800}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "brumo/gui-config.json"));
}

TEST_F(WindowSizeSaving, TinySizesAreNeverSavedButOneHundredIs) {
  {
    WindowSizeSaver saver(state_, std::chrono::milliseconds(50));
    saver.on_resize(99, 800, 1.0, false);
    saver.on_resize(800, 99, 1.0, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time enough to save them, were they taken
    EXPECT_TRUE(saves().empty());
    // A side of exactly 100 is accepted here, while initial_window_size takes only sides above
    // 100.
    saver.on_resize(100, 800, 1.0, false);
    ASSERT_TRUE(base::testing::eventually([&] { return !saves().empty(); }));
  }
  EXPECT_EQ(saves(), std::vector<std::string>{"saving window size: 100x800, full: false"});
}

TEST_F(WindowSizeSaving, TheSizeAlreadySavedIsNotWrittenAgain) {
  {
    // A delay far longer than a busy machine takes between the calls, so that
    // the size in between is never due.
    WindowSizeSaver saver(state_, std::chrono::seconds(2));
    // This equals the size a fresh config starts with, so returning to it leaves nothing to write.
    saver.on_resize(1300, 800, 1.0, false);  // the window's first size
    saver.on_resize(1000, 700, 1.0, false);
    saver.on_resize(1300, 800, 1.0, false);  // back where it began
    // Past the delay: a save still pending would have been written.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  EXPECT_TRUE(saves().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "brumo"));
}

// A maximized window saves only the flag. Its 1920x1080 is discarded so that the earlier size is
// still there when the window is restored.
TEST_F(WindowSizeSaving, MaximizedKeepsTheEarlierSize) {
  save_window_size(*state_, 900, 600, false);
  save_window_size(*state_, 1920, 1080, true);
  EXPECT_EQ(state_->get()->config.window_size, (WindowSize{900, 600}));
  EXPECT_TRUE(state_->get()->config.fullscreen);
  save_window_size(*state_, 900, 600, false);
  EXPECT_FALSE(state_->get()->config.fullscreen);
}

TEST_F(WindowSizeSaving, PendingSaveIsDroppedWithTheWindow) {
  {
    // The delay is long enough that the save cannot fall due before the saver is destroyed.
    WindowSizeSaver saver(state_, std::chrono::seconds(30));
    saver.on_resize(1000, 700, 1.0, false);
  }
  EXPECT_TRUE(saves().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "brumo"));
}

}  // namespace
}  // namespace quelb::commands::start
