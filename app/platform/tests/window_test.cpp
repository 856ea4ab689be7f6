// The real program in a real window: Xvfb, the test-hooks build on a page of
// a server in this process, and a look at the screen.

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "app/platform/tests/child_process.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::platform {
namespace {

using base::testing::HttpResponse;
using base::testing::HttpServer;
using base::testing::TempDir;
using quelb::testing::ChildProcess;

// QUELB_BINARY_DIR must expand to a string literal, since the path is joined to it by literal
// concatenation at compile time.
const char* kProgram = QUELB_BINARY_DIR "/app/quelb_test_hooks";

// Joins four bytes, highest first: 00 00 04 00 gives 1024. The cast to unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the others. The caller must make sure that offset
// + 4 lies within the data.
std::uint32_t be32(const std::string& data, std::size_t offset) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[offset + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Counts the pixels of one colour on the screen Xvfb keeps in `file` (an XWD
// image of 32-bit pixels, blue in the lowest byte), and the distinct colours.
struct ScreenCount {
  std::size_t matching = 0;
  // Set only after a full scan. A short, truncated or non-32-bit image leaves it at 0, even if
  // some matching pixels were already counted.
  std::size_t colours = 0;
};
ScreenCount count_colour(const std::filesystem::path& file, std::uint32_t rgb) {
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  ScreenCount out;
  // An XWD header has 100 bytes of fixed fields, so past this check the reads up to offset 79 stay
  // in bounds. A missing file gives an empty string and ends here too.
  if (data.size() < 100) return out;
  std::uint32_t header = be32(data, 0), width = be32(data, 16), height = be32(data, 20), bpp = be32(data, 44);
  std::uint32_t line = be32(data, 48), ncolours = be32(data, 76);
  if (bpp != 32) return out;
  // The pixels follow the header and a colour table of 12 bytes per entry: a header of 160 bytes
  // and 256 entries put them at 160 + 3072 = 3232.
  std::size_t start = header + static_cast<std::size_t>(ncolours) * 12;
  std::map<std::uint32_t, bool> seen;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows are stepped by the stored line length, which may exceed width * 4 through padding.
      // Widening y first keeps the product from wrapping at 32 bits.
      std::size_t at = start + static_cast<std::size_t>(y) * line + x * 4;
      if (at + 4 > data.size()) return out;
      // The fourth byte is left out, so unused bits can neither spoil a match nor add a colour.
      // Bytes cc 66 33 give 0x3366cc.
      std::uint32_t pixel = static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8 |
                            static_cast<unsigned char>(data[at + 2]) << 16;
      seen[pixel] = true;
      if (pixel == rgb) ++out.matching;
    }
  }
  out.colours = seen.size();
  return out;
}

bool have_xvfb() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

TEST(MainWindow, ShowsThePageAndStaysOnItsOrigin) {
  if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
  TempDir dir;
  std::filesystem::create_directories(dir / "fb");
  std::filesystem::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);

  // Xvfb picks a free display itself and writes its number to the pipe, so parallel runs need not
  // agree on one. The 3 after -displayfd has to be the descriptor at which the child finds the
  // write end.
  int display_pipe[2];
  ASSERT_EQ(::pipe(display_pipe), 0);
  ChildProcess xvfb({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-fbdir", (dir / "fb").string(),
                     "-nolisten", "tcp"},
                    {}, display_pipe[1]);
  ::close(display_pipe[1]);
  ASSERT_TRUE(xvfb.started());
  std::string display;
  // Reads up to the newline, so "99\n" becomes "99". The parent's copy of the write end is already
  // closed, so an Xvfb that exits early ends the loop with end-of-file instead of blocking it.
  char c = 0;
  while (::read(display_pipe[0], &c, 1) == 1 && c != '\n') display.push_back(c);
  ::close(display_pipe[0]);
  ASSERT_FALSE(display.empty()) << "Xvfb did not report its display";

  // A second server has its own port and so counts as another origin to the page.
  HttpServer elsewhere;
  elsewhere.on("/", HttpResponse::ok("<html>elsewhere</html>"));
  HttpServer app;
  app.on("/", HttpResponse::ok(
                  "<html><body style=\"background:#3366cc;margin:0\"><h1 style=\"color:#fff\">QUELB</h1>"
                  "<script>setTimeout(function(){location.href='" +
                      elsewhere.url("/") + "';},300);</script></body></html>",
                  {{"Content-Type", "text/html"}}));

  // The data folder is put under the temporary directory so that the log can be found there
  // afterwards. The runtime folder was given mode 0700 because the XDG rules demand that only its
  // owner can reach it.
  ChildProcess program({kProgram, "--test-url=" + app.url("/")},
                       {{"DISPLAY", ":" + display},
                        {"XDG_DATA_HOME", (dir / "data").string()},
                        {"XDG_RUNTIME_DIR", (dir / "run").string()},
                        {"NO_AT_BRIDGE", "1"}});
  ASSERT_TRUE(program.started());
  std::optional<std::string> line;
  // Other output lines are passed over. The 60 seconds apply to each read, not to the whole wait,
  // and `line` ends up empty if the reads stop before the message comes.
  while ((line = program.read_line(std::chrono::seconds(60))) && *line != "QUELB-TEST: page loaded") {
  }
  ASSERT_TRUE(line) << "the page did not load";
  // The page's timer fires after 300 ms. Without this wait, the check for no requests could pass
  // before the navigation was even attempted.
  std::this_thread::sleep_for(std::chrono::seconds(2));  // painted, and the page's navigation tried

  ScreenCount screen = count_colour(dir / "fb/Xvfb_screen0", 0x3366cc);
  // The screen has 1024 * 768 = 786432 pixels, so about an eighth in the page's colour is enough
  // and the window need not fill the screen.
  EXPECT_GT(screen.matching, 100000u) << "the page's colour is not on the screen";
  EXPECT_GT(screen.colours, 2u) << "the screen is blank";
  EXPECT_TRUE(elsewhere.requests().empty()) << "the window navigated to another origin";
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(dir / "data/DEZavuVereridAvudavodi/brumo/gui-logs")) {
    log += TempDir::read_file(e.path());
  }
  // An empty request list would also result if the script had never run. The logged refusal shows
  // that the navigation was tried and stopped.
  EXPECT_NE(log.find("navigation outside the program refused: " + elsewhere.url("/")), std::string::npos) << log;
}

}  // namespace
}  // namespace quelb::platform
