// Writes the desktop entry an installation ships: the one the program itself
// registers for diz: links, in its menu form, under the name the program
// gives it, so an installation and the program's own registration cannot
// drift apart. (The icon it names is drawn by app/icon/draw_icon.)
//   write_package_files <folder> <installed launcher>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/deep_links/deep_link_support.hpp"

namespace {

namespace fs = std::filesystem;

bool write(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "write_package_files: cannot write %s\n", file.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_package_files <folder> <installed launcher>\n");
    return 2;
  }
  namespace links = quelb::deep_link_support;
  const fs::path folder = argv[1];
  auto entry = links::desktop_entry(argv[2], links::EntryUse::Menu);
  if (!entry) {
    std::fprintf(stderr, "write_package_files: %s\n", entry.error().describe().c_str());
    return 1;
  }
  std::error_code error;
  fs::create_directories(folder, error);
  return write(folder / links::kDesktopFileName, *entry) ? 0 : 1;
}
