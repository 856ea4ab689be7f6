#include "app/state/project_addresses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace quelb::state {
namespace {

// A page asks for the name of its project's path, and a reload asks which
// path a name stands for: the same name each time while the program runs,
// made of nothing of the path, and known to no other run.
TEST(ProjectAddresses, ANameStandsForItsPathInThisRunAlone) {
  ProjectAddresses run;
  auto island = run.name_of("/home/u/Projects/Secret Island");
  auto harbour = run.name_of("/home/u/Projects/Harbour");
  ASSERT_TRUE(island && harbour);
  EXPECT_TRUE(std::regex_match(*island, std::regex("[0-9a-f]{32}"))) << *island;
  EXPECT_NE(*island, *harbour);
  EXPECT_EQ(run.name_of("/home/u/Projects/Secret Island").value(), *island);
  // The text as the page sent it: another spelling of the folder is another path.
  EXPECT_NE(run.name_of("/home/u/Projects/Secret Island/").value(), *island);

  struct Row {
    const char* name;
    std::string asked;
    std::optional<std::string> path;
  };
  ProjectAddresses next_run;
  auto next_island = next_run.name_of("/home/u/Projects/Secret Island");
  ASSERT_TRUE(next_island);
  EXPECT_NE(*next_island, *island);
  for (const Row& row : {
           Row{"a name it gave", *island, "/home/u/Projects/Secret Island"},
           Row{"another name it gave", *harbour, "/home/u/Projects/Harbour"},
           Row{"a name of another run, as a restored tab holds it", *next_island, std::nullopt},
           Row{"the path itself", "/home/u/Projects/Harbour", std::nullopt},
           Row{"nothing", "", std::nullopt},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run.path_named(row.asked), row.path);
  }
}

TEST(ProjectAddresses, KeepsABoundedNumberOfNamesForgettingTheOldest) {
  ProjectAddresses run;
  auto first = run.name_of("/p/0");
  auto second = run.name_of("/p/1");
  ASSERT_TRUE(first && second);
  for (std::size_t i = 2; i <= ProjectAddresses::kKept; ++i) ASSERT_TRUE(run.name_of("/p/" + std::to_string(i)));
  EXPECT_EQ(run.path_named(*first), std::nullopt);
  EXPECT_EQ(run.path_named(*second), "/p/1");
  // Asked again, the forgotten path gets a name of its own.
  auto again = run.name_of("/p/0");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *first);
  EXPECT_EQ(run.path_named(*again), "/p/0");
}

}  // namespace
}  // namespace quelb::state
