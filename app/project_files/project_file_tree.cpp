/*
 * Builds tree nodes and counts them. The kind of a node is read from its relative path alone, so
 * the factories assert the slash rule, in builds where assertions are enabled.
 */
#include "app/project_files/project_file_tree.hpp"

#include <cassert>

namespace quelb::utils {

ProjectFileTree ProjectFileTree::new_file(std::string relative_path, std::filesystem::path absolute_path) {
  assert(!relative_path.empty() && relative_path.back() != '/');
  return ProjectFileTree{std::move(relative_path), std::move(absolute_path), {}};
}

ProjectFileTree ProjectFileTree::new_directory(std::string relative_path, std::filesystem::path absolute_path,
                                               std::vector<ProjectFileTree> children) {
  assert(relative_path.empty() || relative_path.back() == '/');
  return ProjectFileTree{std::move(relative_path), std::move(absolute_path), std::move(children)};
}

std::size_t ProjectFileTree::count_all() const {
  std::size_t count = 0;
  // The walk keeps its own stack, so deep trees do not use up the call stack; an empty root gives
  // 0.
  for_each_below(*this, [&](const ProjectFileTree&) { ++count; });
  return count;
}

}  // namespace quelb::utils
