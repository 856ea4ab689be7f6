#pragma once
// A project's files (app/project_files/): the tree of a project's files and
// folders, the walk that collects it, the copy that recreates it in a new
// folder, and the progress that copies and backups report.
//
// This header: the files and folders of a project as a tree: what a project
// copy recreates and a backup archives. Paths relative to the project are
// "/"-separated text; a folder's ends with "/" and the root's is empty, so a
// node is a folder exactly when its relative path is empty or ends with "/".

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quelb::utils {

struct ProjectFileTree {
  std::string relative_path;
  // The root's is the project path as the caller gave it; every other node's
  // is its folder's joined with its name.
  std::filesystem::path absolute_path;
  // In the order the folder was listed; always empty for a file.
  std::vector<ProjectFileTree> children;

  // The relative path must not be empty and must not end with "/".
  static ProjectFileTree new_file(std::string relative_path, std::filesystem::path absolute_path);
  // The relative path must be empty or end with "/".
  static ProjectFileTree new_directory(std::string relative_path, std::filesystem::path absolute_path,
                                       std::vector<ProjectFileTree> children);

  bool is_folder() const { return relative_path.empty() || relative_path.back() == '/'; }
  // Every node below this one, files and folders alike, not counting itself.
  std::size_t count_all() const;
};

// Calls visit(node) for every node below `root` (not the root itself),
// depth first, a folder before its contents, children in their stored order.
template <class Visit>
void for_each_below(const ProjectFileTree& root, Visit&& visit) {
  struct Frame {
    const ProjectFileTree* node;
    std::size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const ProjectFileTree& child = top.node->children[top.next++];
    visit(child);
    if (!child.children.empty()) stack.push_back({&child, 0});
  }
}

}  // namespace quelb::utils
