#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/platform/graphics.hpp"
#include "app/platform/home_folder.hpp"
#include "app/platform/shell_open.hpp"
#include "app/platform/windows_command_line.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

namespace quelb::platform {
namespace {

TEST(HomeFolder, FallsBackToTheAccount) {
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", "relative/home", 1);
  auto home = home_folder();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->is_absolute());
  if (old) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// A DRM render node the user may open is a graphics processor to draw with;
// a display node alone, or no DRM folder at all, leaves OpenGL to the
// processor, where the window paints its pages without compositing.
TEST(Graphics, ARenderNodeTheUserMayOpenIsAGraphicsProcessor) {
  struct Row {
    std::string name;
    std::vector<std::string> nodes;  // empty folder names with the folder itself
    bool folder;
    bool gpu;
  };
  const Row rows[] = {
      {"no DRM folder", {}, false, false},
      {"an empty DRM folder", {}, true, false},
      {"a display node alone", {"card0"}, true, false},
      {"a render node", {"renderD128"}, true, true},
      {"a display and a later render node", {"card1", "renderD129"}, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    base::testing::TempDir dir;
    if (row.folder) std::filesystem::create_directories(dir / "dri");
    for (const auto& node : row.nodes) dir.write("dri/" + node, "");
    EXPECT_EQ(has_render_node(dir / "dri"), row.gpu);
  }
  // A render node of another group, which this user may not open, draws
  // nothing for it (root may open any).
  if (::geteuid() != 0) {
    base::testing::TempDir dir;
    const auto node = dir.write("dri/renderD128", "");
    std::filesystem::permissions(node, std::filesystem::perms::none);
    EXPECT_FALSE(has_render_node(dir / "dri"));
  }
}

TEST(XdgOpener, StartsTheOpenerWithTheTargetAsOneArgument) {
  base::testing::TempDir dir;
  // A stand-in for xdg-open that writes down the arguments it was given, in
  // a file that appears whole.
  const auto opener =
      dir.write_script("fake-xdg-open", "printf '%s\\n' \"$#\" \"$1\" > \"$0.part\" && mv \"$0.part\" \"$0.args\"\n");
  XdgOpener open(opener.string());
  const std::string target = "/home/u/My Project; rm -rf ~ $(id)";
  ASSERT_TRUE(open.open(target).has_value());
  const auto written = dir / "fake-xdg-open.args";
  ASSERT_TRUE(base::testing::eventually([&] { return std::filesystem::exists(written); }));
  EXPECT_EQ(dir.read("fake-xdg-open.args"), "1\n" + target + "\n");

  EXPECT_EQ(open.open("--manual").error().kind(), base::IoErrorKind::InvalidInput);
  EXPECT_EQ(XdgOpener((dir / "missing").string()).open("/x").error().kind(), base::IoErrorKind::NotFound);
}

TEST(WindowsCommandLine, QuotesForTheCommandInterpreter) {
  struct Row {
    std::string argument, quoted;
  };
  const Row rows[] = {
      {R"(C:\Program Files\Unity\Editor\Unity.exe)", R"("C:\Program Files\Unity\Editor\Unity.exe")"},
      {"50%", R"("50%%cd:~,%")"},
      {R"(a"b)", R"("a""b")"},
      {R"(a\"b)", R"("a\\""b")"},
      {"", R"("")"},
      {R"(dir\)", R"("dir\")"},
      {"a\r\nb", "\"a\rb\""},
      {"a\\\nb\"", R"("a\b""")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argument);
    std::string line;
    windows::push_cmd_argument(line, row.argument);
    EXPECT_EQ(line, row.quoted);
  }
}

TEST(WindowsCommandLine, QuotesShellParameters) {
  EXPECT_EQ(windows::quote_arguments({"a b", "x"}), R"("a b" "x" )");
  EXPECT_EQ(windows::quote_arguments({R"(dir\)", R"(say "hi")", R"(a\"b)"}), R"("dir\\" "say \"hi\"" "a\\\"b" )");
  EXPECT_EQ(windows::quote_arguments({}), "");
}

}  // namespace
}  // namespace quelb::platform
