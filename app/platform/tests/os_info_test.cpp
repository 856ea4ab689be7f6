/*
 * Checks the text that names the operating system, from the parsing of os-release content, through
 * joining name and kernel version, to the value kept for the whole process.
 */
#include "app/platform/os_info.hpp"

#include <gtest/gtest.h>

namespace quelb::platform {
namespace {

TEST(OsInfo, DescriptionForms) {
  EXPECT_EQ(describe_os("Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64"),
            "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)");
  // Without a name the kernel version still counts, with the word Linux put before it.
  EXPECT_EQ(describe_os(std::nullopt, "6.1.0"), "Linux 6.1.0");
  EXPECT_EQ(describe_os("Arch Linux", std::nullopt), "Arch Linux");
  EXPECT_EQ(describe_os(std::nullopt, std::nullopt), "Unknown");
}

TEST(OsInfo, PrettyNameFromOsRelease) {
  struct Row {
    std::string_view text;
    std::optional<std::string> name;
  };
  // Rows also fix that a backslash before n stays as two characters, a commented line does not
  // count, an empty value gives no name and the last of two assignments wins.
  for (const Row& row : {
           Row{"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
               "Debian GNU/Linux 12 (bookworm)"},
           Row{"PRETTY_NAME='Single $quoted'\n", "Single $quoted"},
           Row{"PRETTY_NAME=Plain\r\n", "Plain"},
           Row{"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\n\"", "Say \"hi\" \\ \\n"},
           Row{"# PRETTY_NAME=\"commented\"\nNAME=x\n", std::nullopt},
           Row{"PRETTY_NAME=\"\"\n", std::nullopt},
           Row{"PRETTY_NAME=first\nPRETTY_NAME=second", "second"},
           Row{"", std::nullopt},
       }) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(os_release_pretty_name(row.text), row.name);
  }
}

TEST(OsInfo, ComputedOnceAndNeverEmpty) {
  const std::string& first = os_info();
  EXPECT_FALSE(first.empty());
  // Equal addresses show that both calls return one stored string.
  EXPECT_EQ(&os_info(), &first);
}

}  // namespace
}  // namespace quelb::platform
