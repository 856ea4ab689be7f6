/*
 * Answers the program's dialogs from a text file instead of a user. Each question is logged and
 * uses up the next line of that file, which becomes one path, several or none. DialogScript writes
 * the file, names it and the log in the environment and installs a provider through
 * install_scripted_dialogs_from_environment; questions() then reads the log back.
 */
#include "app/platform/testing/scripted_dialogs.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform/dialogs.hpp"

namespace quelb::platform::testing {

namespace {

class ScriptedDialogs final : public Dialogs {
 public:
  ScriptedDialogs(std::string answers, std::string log) : answers_(std::move(answers)), log_(std::move(log)) {}

  std::optional<std::filesystem::path> pick_file(const DialogRequest& request) override {
    return as_path(answer("pick_file", request));
  }
  std::vector<std::filesystem::path> pick_files(const DialogRequest& request) override {
    return as_paths(answer("pick_files", request));
  }
  std::optional<std::filesystem::path> pick_folder(const DialogRequest& request) override {
    return as_path(answer("pick_folder", request));
  }
  std::vector<std::filesystem::path> pick_folders(const DialogRequest& request) override {
    return as_paths(answer("pick_folders", request));
  }
  std::optional<std::filesystem::path> save_file(const DialogRequest& request) override {
    return as_path(answer("save_file", request));
  }

 private:
  static std::optional<std::filesystem::path> as_path(std::optional<std::string> line) {
    if (!line) return std::nullopt;
    return std::filesystem::path(std::move(*line));
  }

  // The paths of one answer line, separated by tabs.
  static std::vector<std::filesystem::path> as_paths(std::optional<std::string> line) {
    std::vector<std::filesystem::path> chosen;
    if (!line) return chosen;
    // For "/a<tab>/b" the first tab is at 2, so substr(0, 2) gives "/a" and start becomes 3; no
    // further tab is found, and the huge count npos - 3 is cut at the line's end, giving "/b". An
    // empty line yields one empty path, not an empty list.
    for (std::size_t start = 0;;) {
      const auto tab = line->find('\t', start);
      chosen.emplace_back(line->substr(start, tab - start));
      if (tab == std::string::npos) return chosen;
      start = tab + 1;
    }
  }

  static std::string describe(const DialogRequest& request) {
    std::string filters;
    for (const auto& filter : request.filters) {
      if (!filters.empty()) filters += ';';
      filters += filter.name + ':';
      // A filter Text with *.txt and *.md is written "Text:*.txt,*.md"; the comma goes before each
      // pattern but the first.
      for (std::size_t i = 0; i < filter.patterns.size(); ++i) filters += (i == 0 ? "" : ",") + filter.patterns[i];
    }
    return request.title + '\t' + request.start_folder.native() + '\t' + request.file_name + '\t' + filters;
  }

  std::optional<std::string> answer(const char* kind, const DialogRequest& request) {
    std::lock_guard lock(mutex_);
    // Logged before an answer is looked up, so a question that finds none left is still recorded.
    // The temporary stream closes with the statement, which puts the line in the file at once.
    if (!log_.empty()) std::ofstream(log_, std::ios::app) << kind << '\t' << describe(request) << '\n';
    // Read again at every question, so a test that drives a running program
    // can append the answer before it opens the dialog.
    std::vector<std::string> lines;
    std::ifstream in(answers_);
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    // used_ does not move here, so a line appended later answers the next question; a "cancel"
    // line does use up its turn.
    if (used_ >= lines.size()) return std::nullopt;
    std::string next = std::move(lines[used_++]);
    if (next == "cancel") return std::nullopt;
    return next;
  }

  std::mutex mutex_;
  std::string answers_;
  std::size_t used_ = 0;
  std::string log_;
};

}  // namespace

void install_scripted_dialogs_from_environment() {
  const char* answers_path = std::getenv("QUELB_TEST_DIALOG_ANSWERS");
  if (answers_path == nullptr) return;
  const char* log = std::getenv("QUELB_TEST_DIALOG_LOG");
  set_dialogs(std::make_shared<ScriptedDialogs>(answers_path, log != nullptr ? log : ""));
}

DialogScript::DialogScript(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
}

DialogScript::~DialogScript() {
  set_dialogs(nullptr);
  ::unsetenv("QUELB_TEST_DIALOG_ANSWERS");
  ::unsetenv("QUELB_TEST_DIALOG_LOG");
}

void DialogScript::answer(std::string_view lines) {
  const auto answers = folder_ / "dialog-answers.txt";
  const auto log = folder_ / "dialog-log.txt";
  std::ofstream(answers, std::ios::trunc) << lines;
  std::filesystem::remove(log);
  ::setenv("QUELB_TEST_DIALOG_ANSWERS", answers.c_str(), 1);
  ::setenv("QUELB_TEST_DIALOG_LOG", log.c_str(), 1);
  // Installs a new provider, whose used_ starts at 0 and so fits the rewritten file.
  install_scripted_dialogs_from_environment();
}

std::vector<std::string> DialogScript::questions() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ / "dialog-log.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quelb::platform::testing
