/*
 * Checks that count_all counts folders as well as files at all depths but leaves out the node it
 * is called on.
 */
#include "app/project_files/project_file_tree.hpp"

#include <gtest/gtest.h>

namespace quelb::utils {
namespace {

TEST(ProjectFileTree, CountsEveryNodeBelowTheRoot) {
  using Tree = ProjectFileTree;
  EXPECT_EQ(Tree::new_directory("", "/p", {}).count_all(), 0u);
  auto sub = Tree::new_directory("Assets/", "/p/Assets",
                                 {Tree::new_file("Assets/a", "/p/Assets/a"), Tree::new_file("Assets/b", "/p/Assets/b"),
                                  Tree::new_file("Assets/c", "/p/Assets/c")});
  auto root = Tree::new_directory("", "/p", {Tree::new_file("x", "/p/x"), Tree::new_file("y", "/p/y"), std::move(sub)});
  // Two files and the Assets folder at the top, plus three files inside it.
  EXPECT_EQ(root.count_all(), 6u);
}

}  // namespace
}  // namespace quelb::utils
