#include "app/deep_links/deep_link_support.hpp"

#include <gtest/gtest.h>

#include "app/icon/icon.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::deep_link_support {
namespace {

namespace fs = std::filesystem;

TEST(DizRegistration, WritesOurEntryAndLineAndRemovesOnlyThem) {
  base::testing::TempDir dir;
  const XdgFolders folders{dir / "data", dir / "config"};
  const std::string others =
      "[Default Applications]\n"
      "text/html=firefox.desktop;\n"
      "x-scheme-handler/diz=someone-else.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "x-scheme-handler/diz=someone-else.desktop;\n";
  dir.write("config/mimeapps.list", others);

  ASSERT_TRUE(register_diz_protocol(folders, "/opt/QUELB/quelb").has_value());
  EXPECT_EQ(dir.read("data/applications/com.kelvoran.brumo-gui.desktop"),
            "[Desktop Entry]\nType=Application\nName=QUELB\nComment=Adds VPM repositories from diz: links\n"
            "Exec=/opt/QUELB/quelb link %u\nIcon=com.kelvoran.brumo-gui\nStartupWMClass=com.kelvoran.brumo-gui\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/diz;\n");
  // The icon the entry names, where the icon theme looks for it.
  EXPECT_EQ(dir.read("data/icons/hicolor/32x32/apps/com.kelvoran.brumo-gui.png"), icon::png());
  EXPECT_EQ(dir.read("config/mimeapps.list"),
            "[Default Applications]\n"
            "text/html=firefox.desktop;\n"
            "x-scheme-handler/diz=com.kelvoran.brumo-gui.desktop;\n"
            "\n"
            "[Added Associations]\n"
            "x-scheme-handler/diz=someone-else.desktop;\n");
  // Registering again changes nothing.
  ASSERT_TRUE(register_diz_protocol(folders, "/opt/QUELB/quelb").has_value());

  ASSERT_TRUE(unregister_diz_protocol(folders).has_value());
  EXPECT_FALSE(fs::exists(dir / "data/applications/com.kelvoran.brumo-gui.desktop"));
  EXPECT_FALSE(fs::exists(dir / "data/icons/hicolor/32x32/apps/com.kelvoran.brumo-gui.png"));
  EXPECT_EQ(dir.read("config/mimeapps.list"),
            "[Default Applications]\n"
            "text/html=firefox.desktop;\n"
            "\n"
            "[Added Associations]\n"
            "x-scheme-handler/diz=someone-else.desktop;\n");
  // Nothing of ours left: removing again succeeds and keeps the others.
  ASSERT_TRUE(unregister_diz_protocol(folders).has_value());
  EXPECT_EQ(without_our_default("[Default Applications]\nx-scheme-handler/diz=someone-else.desktop;\n"),
            "[Default Applications]\nx-scheme-handler/diz=someone-else.desktop;\n");
}

// Earlier versions named the entry otherwise: registering or unregistering
// leaves no trace of that name.
TEST(DizRegistration, TakesOverTheEntryOfEarlierVersions) {
  for (const bool registering : {true, false}) {
    SCOPED_TRACE(registering ? "register" : "unregister");
    base::testing::TempDir dir;
    const XdgFolders folders{dir / "data", dir / "config"};
    dir.write("data/applications/quelb-diz-handler.desktop", "[Desktop Entry]\n");
    dir.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/diz=quelb-diz-handler.desktop;\n");
    ASSERT_TRUE((registering ? register_diz_protocol(folders, "/opt/QUELB/quelb") : unregister_diz_protocol(folders))
                    .has_value());
    EXPECT_FALSE(fs::exists(dir / "data/applications/quelb-diz-handler.desktop"));
    EXPECT_EQ(dir.read("config/mimeapps.list"),
              registering ? "[Default Applications]\nx-scheme-handler/diz=com.kelvoran.brumo-gui.desktop;\n"
                          : "[Default Applications]\n");
  }
}

TEST(DizRegistration, AddsTheGroupWhenThereIsNone) {
  EXPECT_EQ(with_our_default(""), "[Default Applications]\nx-scheme-handler/diz=com.kelvoran.brumo-gui.desktop;\n");
  EXPECT_EQ(
      with_our_default("[Added Associations]\na=b;"),
      "[Added Associations]\na=b;\n\n[Default Applications]\nx-scheme-handler/diz=com.kelvoran.brumo-gui.desktop;\n");
  EXPECT_EQ(with_our_default("[Default Applications]\ntext/html=f.desktop\n"),
            "[Default Applications]\nx-scheme-handler/diz=com.kelvoran.brumo-gui.desktop;\ntext/html=f.desktop\n");
}

// Quoted only where the path needs it: the generic xdg-open runs the first
// word as it stands, quotes included.
TEST(DizRegistration, QuotesTheProgramPathForTheExecLineWhereItNeedsIt) {
  struct Row {
    std::string path, exec;
  };
  const Row rows[] = {
      {"/usr/bin/quelb", "/usr/bin/quelb"},
      {"/home/u/.local/opt/quelb-1.1_x+y@z,w=v/quelb", "/home/u/.local/opt/quelb-1.1_x+y@z,w=v/quelb"},
      {"/home/u/100%/quelb", "/home/u/100%%/quelb"},
      {"/home/u/Apps(old)/quelb", R"("/home/u/Apps(old)/quelb")"},
      {"/home/u/~q/quelb", R"("/home/u/~q/quelb")"},
      {"/home/u/it's/quelb", R"("/home/u/it's/quelb")"},
      {"/home/u/My Apps/quelb", R"("/home/u/My Apps/quelb")"},
      {"/home/u/100% sure/quelb", R"("/home/u/100%% sure/quelb")"},
      {R"(/home/u/$HOME/`x`/"q"/quelb)", R"("/home/u/\\$HOME/\\`x\\`/\\"q\\"/quelb")"},
      {R"(/home/u/back\slash/quelb)", R"("/home/u/back\\\\slash/quelb")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto entry = desktop_entry(row.path);
    ASSERT_TRUE(entry.has_value());
    EXPECT_NE(entry->find("\nExec=" + row.exec + " link %u\n"), std::string::npos) << *entry;
  }
  for (const char* bad : {"/home/u/a\nExec=evil/quelb", "/home/u/\x1b[0m/quelb"}) {
    EXPECT_EQ(desktop_entry(bad).error().kind(), base::IoErrorKind::InvalidInput);
    EXPECT_EQ(desktop_entry(bad, EntryUse::Menu).error().kind(), base::IoErrorKind::InvalidInput);
  }
}

// The program reads back which program an entry runs, as a desktop would.
TEST(DizRegistration, ReadsBackTheProgramAnEntryRuns) {
  for (const char* path : {"/usr/bin/quelb", "/home/u/My Apps/quelb", "/home/u/100%/quelb", "/home/u/Apps(old)/quelb",
                           R"(/home/u/$HOME/`x`/"q"/quelb)", R"(/home/u/back\slash/quelb)"}) {
    for (const auto use : {EntryUse::LinkHandler, EntryUse::Menu}) {
      SCOPED_TRACE(std::string(path) + (use == EntryUse::Menu ? " (menu)" : " (handler)"));
      auto entry = desktop_entry(path, use);
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(entry_program(*entry), std::optional<fs::path>(path));
    }
  }
  struct Row {
    std::string entry;
    std::optional<fs::path> program;
  };
  const Row rows[] = {
      {"[Desktop Entry]\nExec=quelb %u\n", fs::path("quelb")},
      // A blank, written as the value's escape, splits a word unless quoted.
      {"[Desktop Entry]\nExec=/opt/a\\sb/quelb\n", fs::path("/opt/a")},
      {"[Desktop Entry]\nExec=\"/opt/a\\sb/quelb\"\n", fs::path("/opt/a b/quelb")},
      {"[Desktop Entry]\nName=Q\n", std::nullopt},
      {"[Desktop Entry]\nExec=\"/unterminated\n", std::nullopt},
      {"[Desktop Action x]\nExec=/other\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(entry_program(row.entry), row.program);
  }
}

// The menu entry an installation ships is the handler's entry in another use:
// the same name, icon, window class and scheme, shown in menus, started
// without "link" (a start from the menu has no URL to follow it).
TEST(DizRegistration, TheMenuEntryHandlesTheSchemeToo) {
  auto menu = desktop_entry("/usr/bin/quelb", EntryUse::Menu);
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(*menu,
            "[Desktop Entry]\nType=Application\nName=QUELB\nComment=Manages Unity projects and their VPM packages\n"
            "Exec=/usr/bin/quelb %u\nIcon=com.kelvoran.brumo-gui\nStartupWMClass=com.kelvoran.brumo-gui\n"
            "Terminal=false\nCategories=Development;\nKeywords=Unity;VPM;packages;projects;\n"
            "MimeType=x-scheme-handler/diz;\n");
}

// An installation for the whole machine ships the entry in the system's
// applications folder. Registering the program it runs only sets the default
// line: an entry in the user's folders would be a second one, hiding it.
TEST(DizRegistration, LeavesAnInstalledEntryThatRunsThisProgramAlone) {
  struct Row {
    std::string name;
    std::optional<std::string> installed_exec;  // the installed entry's program, if there is one
    bool writes_own_entry;
  };
  const Row rows[] = {
      {"installed entry runs this program through a link", "system/bin/quelb", false},
      {"installed entry runs this program", "system/lib/quelb/quelb", false},
      {"installed entry runs another program", "elsewhere/quelb", true},
      {"no installed entry", std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    base::testing::TempDir dir;
    const fs::path program = dir.write("system/lib/quelb/quelb", "");
    fs::create_directories(dir / "system/bin");
    fs::create_symlink("../lib/quelb/quelb", dir / "system/bin/quelb");
    const XdgFolders folders{dir / "data", dir / "config", {dir / "nothing-here", dir / "system/share"}};
    if (row.installed_exec) {
      dir.write("system/share/applications/com.kelvoran.brumo-gui.desktop",
                *desktop_entry(dir / *row.installed_exec, EntryUse::Menu));
    }
    // What an earlier start from another folder left.
    dir.write("data/applications/com.kelvoran.brumo-gui.desktop", *desktop_entry("/old/build/quelb"));
    dir.write("data/icons/hicolor/32x32/apps/com.kelvoran.brumo-gui.png", icon::png());

    ASSERT_TRUE(register_diz_protocol(folders, program).has_value());
    EXPECT_EQ(dir.read("config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/diz=com.kelvoran.brumo-gui.desktop;\n");
    if (row.writes_own_entry) {
      EXPECT_EQ(dir.read("data/applications/com.kelvoran.brumo-gui.desktop"), *desktop_entry(program));
      EXPECT_TRUE(fs::exists(dir / "data/icons/hicolor/32x32/apps/com.kelvoran.brumo-gui.png"));
    } else {
      EXPECT_FALSE(fs::exists(dir / "data/applications/com.kelvoran.brumo-gui.desktop"));
      EXPECT_FALSE(fs::exists(dir / "data/icons/hicolor/32x32/apps/com.kelvoran.brumo-gui.png"));
    }
    if (row.installed_exec) {
      EXPECT_EQ(dir.read("system/share/applications/com.kelvoran.brumo-gui.desktop"),
                *desktop_entry(dir / *row.installed_exec, EntryUse::Menu));
    }
  }
}

}  // namespace
}  // namespace quelb::deep_link_support
