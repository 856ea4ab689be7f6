// The program as the Debian package installs it, unpacked from the package
// (check-package.sh build) and started as a user starts it: through
// /usr/bin/quelb, headless, in a home of its own.

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "app/deep_links/deep_link_support.hpp"
#include "app/icon/icon.hpp"
#include "app/platform/tests/child_process.hpp"
#include "app/server/tests/client.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

namespace quelb {
namespace {

namespace fs = std::filesystem;
namespace st = quelb::server::testing;
using base::testing::kPatience;
using base::testing::TempDir;
using quelb::testing::ChildProcess;

const fs::path kRoot = QUELB_PACKAGE_ROOT;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The installed entry is the one the program writes for the diz: scheme, in
// its menu form, for the installed launcher.
TEST(Package, ShipsTheDesktopEntryTheProgramWrites) {
  const auto shipped = read_file(kRoot / "usr/share/applications" / deep_link_support::kDesktopFileName);
  auto expected = deep_link_support::desktop_entry("/usr/bin/quelb", deep_link_support::EntryUse::Menu);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(shipped, *expected);
  EXPECT_EQ(deep_link_support::entry_program(shipped), fs::path("/usr/bin/quelb"));
  // The icon it names, at the size the program installs for the user, is the
  // program's own.
  EXPECT_EQ(read_file(kRoot / "usr/share/icons/hicolor/32x32/apps/com.kelvoran.brumo-gui.png"), icon::png());
  // The launcher the entry starts is a link to the program's own folder.
  EXPECT_EQ(fs::read_symlink(kRoot / "usr/bin/quelb"), fs::path("../lib/quelb/quelb"));
}

// Debian's generic xdg-open, as it runs under a plain window manager (no
// desktop environment named anywhere), opens a diz: link with the entry our
// own code writes, in either use: the handler the program registers for the
// user, and the menu entry a system installation ships. It runs the entry's
// program, here a stand-in that writes down the arguments it was given.
TEST(Package, TheGenericXdgOpenRunsOurEntryWithTheLink) {
  struct Row {
    std::string name;
    deep_link_support::EntryUse use;
    std::string program;  // the stand-in, below the test's folder
    std::string expected_arguments;
  };
  const std::string link = "diz://vpm/addRepo?url=https%3A%2F%2Frepo.example%2Findex.json";
  const Row rows[] = {
      {"the handler the program registers", deep_link_support::EntryUse::LinkHandler, "bin/quelb",
       "link\n" + link + "\n"},
      {"the installed menu entry", deep_link_support::EntryUse::Menu, "usr/bin/quelb", link + "\n"},
      {"a folder with characters that need no quoting", deep_link_support::EntryUse::LinkHandler,
       "opt/quelb-1.1_x+y@z,w=v/quelb", "link\n" + link + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const auto stand_in =
        dir.write_script(row.program, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$0.ran\"\n");
    const deep_link_support::XdgFolders folders{dir / "data", dir / "config", {dir / "system"}};
    if (row.use == deep_link_support::EntryUse::LinkHandler) {
      ASSERT_TRUE(deep_link_support::register_diz_protocol(folders, stand_in).has_value());
    } else {
      auto entry = deep_link_support::desktop_entry(stand_in, row.use);
      ASSERT_TRUE(entry.has_value());
      dir.write("system/applications/" + std::string(deep_link_support::kDesktopFileName), *entry);
      dir.write("config/mimeapps.list", deep_link_support::with_our_default(""));
    }
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    // A display, so that xdg-open looks for a handler at all, but no desktop:
    // every variable that would name one is empty, and no session bus answers.
    const std::map<std::string, std::string> env = {
        {"HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_DATA_DIRS", (dir / "system").string()},
        {"XDG_CONFIG_DIRS", (dir / "system").string()},
        {"XDG_RUNTIME_DIR", (dir / "run").string()},
        {"DISPLAY", ":quelb-none"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "run/no-bus").string()},
        {"PATH", "/usr/bin:/bin"},
        {"BROWSER", ""},
        {"WAYLAND_DISPLAY", ""},
        {"XDG_CURRENT_DESKTOP", ""},
        {"XDG_SESSION_DESKTOP", ""},
        {"DESKTOP_SESSION", ""},
        {"DESKTOP", ""},
        {"KDE_FULL_SESSION", ""},
        {"GNOME_DESKTOP_SESSION_ID", ""},
        {"MATE_DESKTOP_SESSION_ID", ""},
        {"LXQT_SESSION_CONFIG", ""},
    };
    ChildProcess opener({"/usr/bin/xdg-open", link}, env);
    ASSERT_TRUE(opener.started());
    // xdg-open waits for the program it starts.
    EXPECT_EQ(opener.wait(), 0);
    const auto ran = stand_in.string() + ".ran";
    ASSERT_TRUE(fs::exists(ran)) << "xdg-open did not run " << stand_in;
    EXPECT_EQ(read_file(ran), row.expected_arguments);
  }
}

TEST(Package, TheUnpackedProgramStartsServesItsPageAndAnswers) {
  TempDir home;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  // A home of its own and nothing else of the user's: the program finds its
  // folders below HOME, and the installed files below the unpacked /usr.
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                  {"XDG_DATA_HOME", ""},
                                                  {"XDG_CONFIG_HOME", ""},
                                                  {"XDG_RUNTIME_DIR", (home / "run").string()},
                                                  {"XDG_DATA_DIRS", (kRoot / "usr/share").string()}};
  ChildProcess program({(kRoot / "usr/bin/quelb").string(), "--headless"}, env);
  ASSERT_TRUE(program.started());
  auto line = program.read_line(kPatience);
  ASSERT_TRUE(line);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(*line, match, std::regex(R"(QUELB: http://127\.0\.0\.1:(\d+)(/auth\?token=[0-9a-f]{64}))")))
      << *line;
  const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
  const std::string token = st::token_of(match[2].str());

  // The launcher became the program from its own folder.
  std::error_code error;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program.pid()) + "/exe", error),
            fs::canonical(kRoot / "usr/lib/quelb/quelb_program"));

  // The page, from the front end inside the program.
  EXPECT_EQ(st::http_get(port, match[2].str()).status, 303u);
  auto page = st::http_get(port, "/setup/appearance/");
  ASSERT_EQ(page.status, 200u);
  EXPECT_NE(page.response.body().find("<html"), std::string::npos);

  st::WsClient ws(port, st::SignIn{token}, "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ws.signed_in()) << ws.refused_status() << ws.hello() << ws.signed_in_answer();
  const auto invoke = [&](std::string_view id, std::string_view command) -> std::optional<std::string> {
    ws.send(R"({"type":"invoke","id":)" + std::string(id) + R"(,"command":")" + std::string(command) +
            R"(","args":{}})");
    while (auto message = ws.receive()) {
      if (message->find(R"("id":)" + std::string(id) + ",") != std::string::npos) return message;
    }
    return std::nullopt;
  };
  EXPECT_EQ(invoke("1", "util_get_version"), R"({"type":"ok","id":1,"value":"1.1.10"})");

  // Registered for diz: links, it writes its own entry into the user's home
  // (the installed entry names /usr/bin/quelb, which is not this unpacked
  // copy), for the launcher it was started through.
  EXPECT_EQ(invoke("2", "deep_link_install_diz"), R"({"type":"ok","id":2,"value":null})");
  const auto own = read_file(home / ".local/share/applications" / deep_link_support::kDesktopFileName);
  EXPECT_EQ(deep_link_support::entry_program(own), fs::canonical(kRoot / "usr/lib/quelb/quelb")) << own;
  EXPECT_NE(read_file(home / ".config/mimeapps.list").find("x-scheme-handler/diz=com.kelvoran.brumo-gui.desktop;"),
            std::string::npos);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace quelb
