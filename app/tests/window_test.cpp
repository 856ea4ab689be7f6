// The real program in a real window: Xvfb, the test-hooks build on its own
// front end or on a page of a server in this process, and a look at the screen.
// The test switches nothing of the program off.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/icon/icon.hpp"
#include "app/platform/testing/x_input.hpp"
#include "app/platform/tests/child_process.hpp"
#include "app/server/tests/client.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

namespace quelb::platform {
namespace {

using base::testing::HttpResponse;
using base::testing::HttpServer;
using base::testing::kPatience;
using base::testing::TempDir;
using quelb::testing::ChildProcess;

const char* kProgram = QUELB_BINARY_DIR "/app/quelb_test_hooks";

std::uint32_t be32(const std::string& data, std::size_t offset) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[offset + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The screen Xvfb keeps in `file` (an XWD image of 32-bit pixels, blue in the
// lowest byte), its pixels as 0xRRGGBB, row by row; empty while the file is
// short of a whole screen.
struct Screen {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
Screen read_screen(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  Screen out;
  if (data.size() < 100) return out;
  std::uint32_t header = be32(data, 0), width = be32(data, 16), height = be32(data, 20), bpp = be32(data, 44);
  std::uint32_t line = be32(data, 48), ncolours = be32(data, 76);
  std::size_t start = header + static_cast<std::size_t>(ncolours) * 12;
  if (bpp != 32 || start + static_cast<std::size_t>(height) * line > data.size()) return out;
  out.width = width;
  out.height = height;
  out.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::size_t i = start + static_cast<std::size_t>(y) * line + x * 4;
      out.pixels.push_back(static_cast<unsigned char>(data[i]) | static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]) << 16);
    }
  }
  return out;
}

// Counts the pixels of one colour on the screen Xvfb keeps in `file`, and the
// distinct colours.
struct ScreenCount {
  std::size_t matching = 0;
  std::size_t colours = 0;
  std::uint32_t top_left = 0;
  std::uint32_t bottom_left = 0;
};
ScreenCount count_colour(const std::filesystem::path& file, std::uint32_t rgb) {
  const Screen screen = read_screen(file);
  ScreenCount out;
  if (screen.pixels.empty()) return out;
  std::map<std::uint32_t, bool> seen;
  for (std::uint32_t pixel : screen.pixels) {
    seen[pixel] = true;
    if (pixel == rgb) ++out.matching;
  }
  out.colours = seen.size();
  out.top_left = screen.at(0, 0);
  out.bottom_left = screen.at(0, screen.height - 1);
  return out;
}

bool have_xvfb() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

// An X server of its own (Xvfb, its screen kept in a file) and the program on it.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    std::filesystem::create_directories(dir_ / "fb");
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    int display_pipe[2];
    ASSERT_EQ(::pipe(display_pipe), 0);
    xvfb_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen_size_,
                                                                "-fbdir", (dir_ / "fb").string(), "-nolisten", "tcp"},
                                       std::map<std::string, std::string>{}, display_pipe[1]);
    ::close(display_pipe[1]);
    ASSERT_TRUE(xvfb_->started());
    char c = 0;
    while (::read(display_pipe[0], &c, 1) == 1 && c != '\n') display_.push_back(c);
    ::close(display_pipe[0]);
    ASSERT_FALSE(display_.empty()) << "Xvfb did not report its display";
  }

  // Starts the test-hooks build and waits until its page has loaded.
  void start_program(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), kProgram);
    env.insert({{"DISPLAY", ":" + display_},
                {"XDG_DATA_HOME", (dir_ / "data").string()},
                {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                {"NO_AT_BRIDGE", "1"}});
    program_ = std::make_unique<ChildProcess>(args, env);
    ASSERT_TRUE(program_->started());
    std::optional<std::string> line;
    while ((line = program_->read_line(kPatience)) && *line != "QUELB-TEST: page loaded") {
      constexpr std::string_view kSignedIn = "QUELB-TEST: signed in at ";
      if (line->starts_with(kSignedIn)) auth_url_ = line->substr(kSignedIn.size());
    }
    ASSERT_TRUE(line) << "the page did not load";
  }

  // The screen once `done` holds of it, or as it is when the guard ends the
  // wait: a loaded machine can take many seconds between the page's load and
  // its paint, and paints the page in steps.
  template <class Done>
  ScreenCount screen_when(std::uint32_t rgb, Done done) const {
    ScreenCount now;
    (void)base::testing::eventually(
        [&] {
          now = count_colour(dir_ / "fb/Xvfb_screen0", rgb);
          return done(now);
        },
        kPatience, std::chrono::milliseconds(250));
    return now;
  }

  // Whether the program's log comes to hold `text`.
  bool log_shows(const std::string& text) const {
    // Reading the whole log is not cheap: a few looks a second will do.
    return base::testing::eventually([&] { return program_log().find(text) != std::string::npos; }, kPatience,
                                     std::chrono::milliseconds(250));
  }

  std::string program_log() const {
    std::string log;
    std::error_code missing;
    for (const auto& e :
         std::filesystem::directory_iterator(dir_ / "data/DEZavuVereridAvudavodi/brumo/gui-logs", missing)) {
      log += TempDir::read_file(e.path());
    }
    return log;
  }

  std::string screen_size_ = "1024x768x24";
  TempDir dir_;
  std::string display_;
  std::string auth_url_;  // the program's sign-in address, for calls of the test's own
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> program_;
};

// Whether each channel of `pixel` lies within `tolerance` of `rgb`.
[[maybe_unused]] bool near_colour(std::uint32_t pixel, std::uint32_t rgb, int tolerance = 6) {
  for (int shift : {0, 8, 16}) {
    int a = static_cast<int>(pixel >> shift & 0xff), b = static_cast<int>(rgb >> shift & 0xff);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

TEST_F(MainWindow, ShowsTheProgramsOwnPage) {
  start_program({});
#if QUELB_FRONTEND_BUILT
  // The front end's light background runs from grey-blue at the top to white at the bottom,
  // and its first-start page has a card with text on it. A busy machine shows the page's
  // steps (its text on a plain white page, say) long enough to be seen: wait for the whole.
  ScreenCount screen_now = screen_when(0xffffff, [](const ScreenCount& s) {
    return s.colours > 50 && s.matching > 1000u && near_colour(s.top_left, 0xd6dbdc) &&
           near_colour(s.bottom_left, 0xffffff);
  });
  EXPECT_TRUE(near_colour(screen_now.top_left, 0xd6dbdc)) << std::hex << screen_now.top_left;
  EXPECT_TRUE(near_colour(screen_now.bottom_left, 0xffffff)) << std::hex << screen_now.bottom_left;
  EXPECT_GT(screen_now.matching, 1000u) << "no white card on the screen";
  EXPECT_GT(screen_now.colours, 50u) << "the page is not on the screen";
  // The page signed in: the start-up script answers only the session's token.
  EXPECT_TRUE(log_shows("recived request: brumo://localhost/global-info.js"));
#else
  // Builds without the front end (the sanitizer build) serve a plain page in its place.
  ScreenCount screen_now = screen_when(0xffffff, [](const ScreenCount& s) { return s.colours > 2; });
  EXPECT_GT(screen_now.colours, 2u) << "the screen is blank";
#endif
  EXPECT_TRUE(log_shows("QUELB::server: listening on http://127.0.0.1:"));
}

// A screen wide enough that a table has width to spare for its columns.
class WideMainWindow : public MainWindow {
 protected:
  WideMainWindow() { screen_size_ = "1600x900x24"; }
};

// A table column whose cells are sized to their content. The window's engine
// takes a cell's width of 0 for none and widens its column like the others: the
// repositories page's box that shows a repository stood a wide gap away from
// the repository's name. The test opens the page as a user does, through the
// sidebar, and measures the gap between the first box and the text after it.
TEST_F(WideMainWindow, KeepsANarrowColumnAsWideAsItsContent) {
#if QUELB_FRONTEND_BUILT
  HttpServer releases;
  releases.on("/release.json", HttpResponse::ok(R"({"version":"v0.0.1","notes":"","platforms":{}})",
                                                {{"Content-Type", "application/json"}}));
  dir_.write("data/DEZavuVereridAvudavodi/brumo/gui-config.json",
             R"({"setupProcessProgress":31,"theme":"light","windowSize":{"width":1600,"height":800}})");
  dir_.write("data/DEZavuVereridAvudavodi/brumo/settings.json",
             R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
  start_program({}, {{"HOME", (dir_ / "home").string()},
                     {"___QUELB_UPDATER_URL_OVERRIDE_DEBUG_ONLY_FEATURE_YOU_SHOULD_NOT_USE_THIS___",
                      releases.url("/release.json")}});
  quelb::testing::XScreen screen(":" + display_);
  constexpr std::uint32_t kBox = 0x303036;  // a ticked box is filled with the theme's primary colour
  struct Found {
    std::uint32_t top = 0, box_end = 0, text = 0;
  } found;
  // The sidebar's second entry is the repositories page; a click before the
  // sidebar is drawn does nothing, so the test clicks until the page shows.
  const bool shown = base::testing::eventually(
      [&] {
        screen.click(100, 89);
        const Screen now = read_screen(dir_ / "fb/Xvfb_screen0");
        for (std::uint32_t y = 0; y + 20 < now.height; ++y) {
          std::uint32_t run = 0;
          for (std::uint32_t x = 0; x < std::min(now.width, 400u); ++x) {
            run = near_colour(now.at(x, y), kBox) ? run + 1 : 0;
            if (run < 12) continue;
            while (x + 1 < now.width && near_colour(now.at(x + 1, y), kBox)) ++x, ++run;
            // A box, not a button of the same colour.
            if (run > 22) return false;
            found = {y, x, 0};
            // The first dark pixel of the name, past the box's edge.
            std::uint32_t edge = x + 1;
            while (edge < now.width && (now.at(edge, y + 8) & 0xff) < 0xe0) ++edge;
            for (std::uint32_t tx = edge; tx < std::min(now.width, x + 200) && found.text == 0; ++tx) {
              for (std::uint32_t ty = y; ty < y + 18; ++ty) {
                const std::uint32_t p = now.at(tx, ty);
                if ((p >> 16 & 0xff) < 0x90 && (p >> 8 & 0xff) < 0x90 && (p & 0xff) < 0x90) {
                  found.text = tx;
                  break;
                }
              }
            }
            return found.text != 0;
          }
        }
        return false;
      },
      kPatience, std::chrono::milliseconds(500));
  ASSERT_TRUE(shown) << "no ticked box with a name beside it came on the screen";
  // The box's column holds the box and its padding: the name begins some 26
  // pixels past the box's fill; the widened column put it 75 pixels past it.
  EXPECT_LT(found.text - found.box_end, 40u) << "the box ends at x=" << found.box_end
                                             << ", the name begins at x=" << found.text << " (row " << found.top << ")";
#else
  GTEST_SKIP() << "the front end is not built into this program";
#endif
}

// The window at 1300 pixels, as users keep it.
class ProjectListWindow : public MainWindow {
 protected:
  ProjectListWindow() { screen_size_ = "1300x900x24"; }

  // Projects of short names sorted by name, and the one of a long name last,
  // in a row drawn only once the list is scrolled to its end.
  void seed_projects() {
    std::vector<std::string> names;
    for (int i = 0; i < 29; ++i) names.push_back(fmt::format("Proj {:02}", i));
    names.emplace_back("Zoe_Avatar_Project_2024_v3_ab");
    std::string listed;
    for (const auto& name : names) {
      const std::string folder = "home/Projects/" + name;
      dir_.write(folder + "/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
      dir_.write(folder + "/Packages/manifest.json", R"({"dependencies":{}})");
      dir_.write(folder + "/Packages/vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
      dir_.write(folder + "/Assets/.keep", "");
      listed += (listed.empty() ? "\"" : ",\"") + (dir_ / folder).string() + "\"";
    }
    dir_.write(
        "data/DEZavuVereridAvudavodi/settings.json",
        R"({"defaultProjectPath":")" + (dir_ / "home/Projects").string() + R"(","userProjects":[)" + listed + "]}");
    dir_.write("data/DEZavuVereridAvudavodi/brumo/settings.json",
               R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
    dir_.write("data/DEZavuVereridAvudavodi/brumo/gui-config.json",
               R"({"setupProcessProgress":31,"theme":"light","projectSorting":"name",)"
               R"("windowSize":{"width":1300,"height":860}})");
  }
};

// What the screen shows of the project list's layout: the height of its
// header row, the height of a row, and where the first row's action buttons
// lie (labelled buttons are wide, icons square). Read down a line of pixels
// just inside the card's left edge, where only the rows' shading is drawn:
// the card's white begins, then every second row is shaded.
struct ListLayout {
  std::uint32_t header = 0;
  std::uint32_t row = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> buttons;
  // Alike but for a pixel of a button's rounded edge, which a row drawn at
  // a part of a pixel lower hits a little differently.
  bool operator==(const ListLayout& other) const {
    if (header != other.header || row != other.row || buttons.size() != other.buttons.size()) return false;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const auto near = [](std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) <= 1; };
      if (!near(buttons[i].first, other.buttons[i].first) || !near(buttons[i].second, other.buttons[i].second)) {
        return false;
      }
    }
    return true;
  }
};
std::ostream& operator<<(std::ostream& out, const ListLayout& layout) {
  out << "header " << layout.header << " px, rows " << layout.row << " px, buttons";
  for (const auto& [from, to] : layout.buttons) out << " " << from << "-" << to;
  return out;
}
std::optional<ListLayout> list_layout(const Screen& screen) {
  constexpr std::uint32_t kEdge = 212;  // 3 pixels inside the card at this window size
  constexpr std::uint32_t kWhite = 0xffffff;
  if (screen.width < 1300 || screen.height < 800) return std::nullopt;
  auto next = [&](std::uint32_t from, bool white) -> std::optional<std::uint32_t> {
    for (std::uint32_t y = from; y < 800; ++y) {
      if ((screen.at(kEdge, y) == kWhite) == white) return y;
    }
    return std::nullopt;
  };
  // Below the toolbar's card, whose white ends where the gap above the
  // list's card begins.
  const auto gap = next(60, false);
  if (!gap) return std::nullopt;
  const auto top = next(*gap, true);
  if (!top) return std::nullopt;
  const auto first_shade = next(*top, false);
  if (!first_shade) return std::nullopt;
  const auto first_end = next(*first_shade, true);
  if (!first_end) return std::nullopt;
  const auto second_shade = next(*first_end, false);
  if (!second_shade) return std::nullopt;
  ListLayout layout;
  layout.row = (*second_shade - *first_shade) / 2;
  if (layout.row == 0 || *first_shade < *top + layout.row) return std::nullopt;
  layout.header = *first_shade - layout.row - *top;
  // The first row's buttons, in a line through their upper part, above
  // their labels and icons: runs of a colour far from the card's white.
  const std::uint32_t y = *top + layout.header + 14;
  std::uint32_t start = 0;
  for (std::uint32_t x = 900; x < 1290; ++x) {
    const std::uint32_t p = screen.at(x, y);
    const bool filled = (p >> 16 & 0xff) < 0xc0 || (p >> 8 & 0xff) < 0xc0 || (p & 0xff) < 0xc0;
    if (filled && start == 0) start = x;
    if (!filled && start != 0) {
      if (x - start >= 16) layout.buttons.emplace_back(start, x);
      start = 0;
    }
  }
  if (layout.buttons.size() < 3) return std::nullopt;
  return layout;
}

// The project list in the window's engine: its headers keep to one line (a
// header wrapped inside its column was hard to read), and every visit of the
// same list is laid out alike, its columns and its buttons' form, however
// far it was scrolled before; it changed as rows of wider texts came into
// view and stayed so. The test looks at the screen as a user does.
TEST_F(ProjectListWindow, KeepsItsHeadersOnOneLineAndItsLayoutFromVisitToVisit) {
#if QUELB_FRONTEND_BUILT
  HttpServer releases;
  releases.on("/release.json", HttpResponse::ok(R"({"version":"v0.0.1","notes":"","platforms":{}})",
                                                {{"Content-Type", "application/json"}}));
  seed_projects();
  start_program({}, {{"HOME", (dir_ / "home").string()},
                     {"___QUELB_UPDATER_URL_OVERRIDE_DEBUG_ONLY_FEATURE_YOU_SHOULD_NOT_USE_THIS___",
                      releases.url("/release.json")}});
  quelb::testing::XScreen screen(":" + display_);
  const auto screen_file = dir_ / "fb/Xvfb_screen0";
  // The layout once the screen has shown the same one twice running.
  auto settled = [&] {
    std::optional<ListLayout> last;
    std::optional<ListLayout> now;
    (void)base::testing::eventually(
        [&] {
          last = std::exchange(now, list_layout(read_screen(screen_file)));
          return now && now == last;
        },
        kPatience, std::chrono::milliseconds(250));
    return now;
  };
  // Waits until the screen shows `wanted`, and tells what it shows then.
  auto shown = [&](const ListLayout& wanted) {
    std::optional<ListLayout> now;
    (void)base::testing::eventually(
        [&] {
          now = list_layout(read_screen(screen_file));
          return now == wanted;
        },
        kPatience, std::chrono::milliseconds(250));
    return now;
  };

  const auto first = settled();
  ASSERT_TRUE(first) << "no project list came on the screen";
  // One line of text with its padding; a wrapped header's row is twice that.
  EXPECT_LT(first->header, 40u) << *first;

  // Down to the end of the list and back to its start.
  const Screen before = read_screen(screen_file);
  screen.wheel(700, 500, 60);
  screen.move_to(100, 600);
  // Scrolled, and come to rest.
  std::vector<std::uint32_t> last;
  ASSERT_TRUE(base::testing::eventually(
      [&] {
        auto now = read_screen(screen_file).pixels;
        const bool resting = now != before.pixels && now == last;
        last = std::move(now);
        return resting;
      },
      kPatience, std::chrono::milliseconds(250)))
      << "the list did not scroll";
  screen.wheel(700, 500, -60);
  screen.move_to(100, 600);
  const auto back = shown(*first);
  EXPECT_EQ(back, first) << "back at the start of the list";

  // Another page through the sidebar, and the list again.
  screen.click(100, 133);
  ASSERT_TRUE(base::testing::eventually([&] { return !list_layout(read_screen(screen_file)); }, kPatience,
                                        std::chrono::milliseconds(250)))
      << "the settings page did not come";
  screen.click(100, 45);
  screen.move_to(100, 600);
  const auto again = shown(*first);
  EXPECT_EQ(again, first) << "the next visit";
#else
  GTEST_SKIP() << "the front end is not built into this program";
#endif
}

TEST_F(MainWindow, StaysOnItsOrigin) {
  HttpServer elsewhere;
  elsewhere.on("/", HttpResponse::ok("<html>elsewhere</html>"));
  HttpServer app;
  app.on("/", HttpResponse::ok("<html><body style=\"background:#3366cc;margin:0\"><h1 style=\"color:#fff\">QUELB</h1>"
                               "<script>setTimeout(function(){location.href='" +
                                   elsewhere.url("/") + "';},300);</script></body></html>",
                               {{"Content-Type", "text/html"}}));
  start_program({"--test-url=" + app.url("/")});
  ASSERT_TRUE(log_shows("navigation outside the program refused: " + elsewhere.url("/")));
  ScreenCount page = screen_when(0x3366cc, [](const ScreenCount& s) { return s.matching > 100000u && s.colours > 2; });
  EXPECT_GT(page.matching, 100000u) << "the page's colour is not on the screen";
  EXPECT_GT(page.colours, 2u) << "the screen is blank";
  EXPECT_TRUE(elsewhere.requests().empty()) << "the window navigated to another origin";
}

// A stop signal ends the program as closing its window does: in order, its
// work stopped and its files tidied, and with success rather than killed.
TEST_F(MainWindow, AStopSignalEndsTheProgramInOrder) {
  HttpServer app;
  app.on("/", HttpResponse::ok("<html><body>QUELB</body></html>", {{"Content-Type", "text/html"}}));
  start_program({"--test-url=" + app.url("/")});
  program_->signal(SIGTERM);
  EXPECT_EQ(program_->wait_for(kPatience), 0);
}

// What a window manager reads to name and draw the window: its class, which
// desktops match to the desktop entry, and the icon.
TEST_F(MainWindow, CarriesTheProgramsNameAndIcon) {
  HttpServer app;
  app.on("/", HttpResponse::ok("<html><body>QUELB</body></html>", {{"Content-Type", "text/html"}}));
  start_program({"--test-url=" + app.url("/")});
  ChildProcess xprop({"xprop", "-display", ":" + display_, "-name", "QUELB", "-notype", "-f", "_NET_WM_ICON", "32c",
                      " = $0+\n", "WM_CLASS", "_NET_WM_ICON"});
  ASSERT_TRUE(xprop.started()) << "xprop is not installed (scripts/install-deps.sh installs it)";
  std::map<std::string, std::string> properties;
  while (auto line = xprop.read_line(kPatience)) {
    const auto equals = line->find(" = ");
    if (equals != std::string::npos) properties[line->substr(0, equals)] = line->substr(equals + 3);
  }
  ASSERT_EQ(xprop.wait(), 0);
  EXPECT_EQ(properties["WM_CLASS"], R"("com.kelvoran.brumo-gui", "Com.kelvoran.brumo-gui")");

  // Width, height, then each pixel as one number: alpha, red, green, blue
  // from the highest byte down.
  std::vector<std::uint32_t> expected = {icon::kSize, icon::kSize};
  const auto pixels = icon::rgba();
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    expected.push_back(std::uint32_t{pixels[i + 3]} << 24 | std::uint32_t{pixels[i]} << 16 |
                       std::uint32_t{pixels[i + 1]} << 8 | pixels[i + 2]);
  }
  std::vector<std::uint32_t> shown;
  std::istringstream numbers(properties["_NET_WM_ICON"]);
  for (std::string number; std::getline(numbers, number, ',');) shown.push_back(std::stoul(number));
  EXPECT_EQ(shown, expected);
}

// The file chooser of the window: it opens where the command says (the home
// folder when it says nothing, never GTK's empty "Recent" view), takes the
// keyboard, and a path typed into it at any speed is taken as typed: Enter
// chooses a typed folder in a folder chooser, opens a typed folder in a file
// chooser and chooses a typed file. The test types at the X screen and reads
// what the command answered, which for "." is the folder the chooser shows.
TEST_F(MainWindow, TheFileChooserOpensWhereTheCommandSaysAndTakesATypedPath) {
  const std::filesystem::path home = dir_ / "home";
  for (const char* folder : {"Start/Inner", "Typed/Deep", "Files"}) std::filesystem::create_directories(home / folder);
  dir_.write("home/package.json", R"({"name":"com.e2e.home","version":"1.0.0"})");
  dir_.write("home/Files/tool.unitypackage", "");
  dir_.write("data/DEZavuVereridAvudavodi/settings.json",
             R"({"defaultProjectPath":")" + (home / "Start").string() + R"("})");
  // GTK keeps the chooser's own settings (its last view, its size) in memory only.
  start_program({}, {{"HOME", home.string()}, {"GSETTINGS_BACKEND", "memory"}});
  ASSERT_FALSE(auth_url_.empty()) << "the test-hooks build did not say where it signed in";
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(auth_url_.substr(auth_url_.rfind(':') + 1)));
  const std::string token = server::testing::token_of(auth_url_);
  server::testing::WsClient ws(port, server::testing::SignIn{token}, "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ws.signed_in()) << ws.refused_status() << ws.hello() << ws.signed_in_answer();
  quelb::testing::XScreen screen(":" + display_);

  const std::string typed_folder = (home / "Typed/Deep").string();
  const std::string package = (home / "Files/tool.unitypackage").string();
  struct Row {
    std::string command;
    std::string args;
    std::vector<std::string> typed;  // each followed by Enter
    std::string answer;
  } rows[] = {
      {"environment_add_user_package_with_picker", "{}", {"."}, R"("Successful")"},
      {"environment_pick_project_default_path",
       "{}",
       {"."},
       R"({"type":"Successful","new_path":")" + (home / "Start").string() + R"("})"},
      {"environment_pick_project_default_path",
       "{}",
       {typed_folder},
       R"({"type":"Successful","new_path":")" + typed_folder + R"("})"},
      {"environment_pick_unity_package",
       R"({"current":""})",
       {"~/Files", "./tool.unitypackage"},
       R"({"type":"Successful","new_path":")" + package + R"("})"},
  };
  std::uint64_t dialog = 0;
  int id = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + " " + row.typed.front());
    ws.send(R"({"type":"invoke","id":)" + std::to_string(++id) + R"(,"command":")" + row.command + R"(","args":)" +
            row.args + "}");
    dialog = screen.wait_for_focused_dialog(dialog, kPatience);
    ASSERT_NE(dialog, 0u) << "no chooser took the keyboard";
    for (const auto& text : row.typed) {
      screen.type(text);
      screen.press_return();
    }
    auto answer = ws.receive_within(kPatience);
    ASSERT_TRUE(answer) << "the chooser did not answer";
    EXPECT_EQ(*answer, R"({"type":"ok","id":)" + std::to_string(id) + R"(,"value":)" + row.answer + "}");
  }
  // The user package chooser opened at the home folder: it is the package added.
  const std::string settings = TempDir::read_file(dir_ / "data/DEZavuVereridAvudavodi/settings.json");
  EXPECT_NE(settings.find('"' + home.string() + '"'), std::string::npos) << settings;
}

// Each chooser of the window bears the title of its kind, the one the page's
// choosers show: GTK names a window without a title after the program, and
// every chooser read "com.kelvoran.brumo-gui". The test reads the title a
// window manager reads, and cancels each chooser with the keyboard.
TEST_F(MainWindow, TitlesEachChooserAsItsKind) {
  const std::filesystem::path home = dir_ / "home";
  std::filesystem::create_directories(home);
  start_program({}, {{"HOME", home.string()}, {"GSETTINGS_BACKEND", "memory"}});
  ASSERT_FALSE(auth_url_.empty()) << "the test-hooks build did not say where it signed in";
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(auth_url_.substr(auth_url_.rfind(':') + 1)));
  server::testing::WsClient ws(port, server::testing::SignIn{server::testing::token_of(auth_url_)},
                               "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ws.signed_in()) << ws.refused_status() << ws.hello() << ws.signed_in_answer();
  quelb::testing::XScreen screen(":" + display_);
  struct Row {
    std::string command;
    std::string args;
    std::string title;
  } rows[] = {
      {"util_pick_directory", R"({"current":""})", "Choose a Folder"},
      {"environment_pick_project_backup_path", "{}", "Choose a Folder"},
      {"environment_add_user_package_with_picker", "{}", "Choose Folders"},
      {"environment_pick_unity_package", R"({"current":""})", "Choose a File"},
      {"environment_import_template", "{}", "Choose Files"},
      {"environment_export_repositories", "{}", "Save As"},
  };
  std::uint64_t dialog = 0;
  int id = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    ws.send(R"({"type":"invoke","id":)" + std::to_string(++id) + R"(,"command":")" + row.command + R"(","args":)" +
            row.args + "}");
    dialog = screen.wait_for_focused_dialog(dialog, kPatience);
    ASSERT_NE(dialog, 0u) << "no chooser took the keyboard";
    ChildProcess xprop(
        {"xprop", "-display", ":" + display_, "-id", std::to_string(dialog), "-notype", "WM_NAME", "_NET_WM_NAME"});
    ASSERT_TRUE(xprop.started());
    std::map<std::string, std::string> properties;
    while (auto line = xprop.read_line(kPatience)) {
      const auto equals = line->find(" = ");
      if (equals != std::string::npos) properties[line->substr(0, equals)] = line->substr(equals + 3);
    }
    EXPECT_EQ(xprop.wait(), 0);
    EXPECT_EQ(properties["WM_NAME"], '"' + row.title + '"');
    EXPECT_EQ(properties["_NET_WM_NAME"], '"' + row.title + '"');
    screen.press_escape();
    auto answer = ws.receive_within(kPatience);
    ASSERT_TRUE(answer) << "the chooser did not answer";
    EXPECT_TRUE(answer->starts_with(R"({"type":"ok","id":)" + std::to_string(id) + ",")) << *answer;
  }
}

// A path typed into the window's file chooser that the program cannot take as
// the file asked for (a FIFO, a file of another type) is refused in the
// chooser: a message over it, titled as the chooser, says why, and the chooser
// stays open for another choice.
TEST_F(MainWindow, TheFileChooserRefusesWhatItCannotTakeAndStaysOpen) {
  const std::filesystem::path home = dir_ / "home";
  dir_.write("home/Assets/tool.unitypackage", "x");
  dir_.write("home/Assets/notes.txt", "x");
  base::testing::make_fifo(home / "Assets/pipe.unitypackage");
  start_program({}, {{"HOME", home.string()}, {"GSETTINGS_BACKEND", "memory"}});
  ASSERT_FALSE(auth_url_.empty()) << "the test-hooks build did not say where it signed in";
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(auth_url_.substr(auth_url_.rfind(':') + 1)));
  server::testing::WsClient ws(port, server::testing::SignIn{server::testing::token_of(auth_url_)},
                               "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ws.signed_in()) << ws.refused_status() << ws.hello() << ws.signed_in_answer();
  quelb::testing::XScreen screen(":" + display_);
  auto title_of = [&](std::uint64_t window) {
    ChildProcess xprop({"xprop", "-display", ":" + display_, "-id", std::to_string(window), "-notype", "WM_NAME"});
    std::string title;
    while (auto line = xprop.read_line(kPatience)) {
      if (line->starts_with("WM_NAME = ")) title = line->substr(10);
    }
    (void)xprop.wait();
    return title;
  };
  ws.send(R"({"type":"invoke","id":1,"command":"environment_pick_unity_package","args":{"current":")" +
          (home / "Assets/tool.unitypackage").string() + R"("}})");
  const std::uint64_t chooser = screen.wait_for_focused_dialog(0, kPatience);
  ASSERT_NE(chooser, 0u) << "no chooser took the keyboard";
  for (const char* refused : {"pipe.unitypackage", "notes.txt"}) {
    SCOPED_TRACE(refused);
    screen.type((home / "Assets" / refused).string());
    screen.press_return();
    const std::uint64_t message = screen.wait_for_focused_dialog(chooser, kPatience);
    ASSERT_NE(message, 0u) << "nothing said why the choice was refused";
    EXPECT_EQ(title_of(message), "\"Choose a File\"");
    screen.press_return();
    ASSERT_EQ(screen.wait_for_focused_dialog(message, kPatience), chooser) << "the chooser did not stay open";
  }
  screen.type((home / "Assets/tool.unitypackage").string());
  screen.press_return();
  auto answer = ws.receive_within(kPatience);
  ASSERT_TRUE(answer) << "the chooser did not answer";
  EXPECT_EQ(*answer, R"({"type":"ok","id":1,"value":{"type":"Successful","new_path":")" +
                         (home / "Assets/tool.unitypackage").string() + R"("}})");
}

}  // namespace
}  // namespace quelb::platform
