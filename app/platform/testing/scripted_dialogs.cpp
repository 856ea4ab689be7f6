#include "app/platform/testing/scripted_dialogs.hpp"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>

#include "app/platform/dialogs.hpp"

namespace quelb::platform::testing {

namespace {

class ScriptedDialogs final : public Dialogs {
 public:
  ScriptedDialogs(std::deque<std::string> answers, std::string log) : answers_(std::move(answers)), log_(std::move(log)) {}

  std::optional<std::filesystem::path> pick_file(const std::string& title, const std::vector<FileFilter>&) override {
    return answer("pick_file", title);
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
    return answer("pick_folder", title);
  }
  // The answer line holds the folders separated by tabs.
  std::optional<std::vector<std::filesystem::path>> pick_folders(const std::string& title) override {
    auto line = answer("pick_folders", title);
    if (!line) return std::nullopt;
    std::vector<std::filesystem::path> folders;
    std::string text = line->string();
    for (std::size_t start = 0;;) {
      const auto tab = text.find('\t', start);
      folders.emplace_back(text.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    return folders;
  }
  std::optional<std::filesystem::path> save_file(const std::string& title, const std::string&,
                                                 const std::vector<FileFilter>&) override {
    return answer("save_file", title);
  }

 private:
  std::optional<std::filesystem::path> answer(const char* kind, const std::string& title) {
    std::lock_guard lock(mutex_);
    if (!log_.empty()) std::ofstream(log_, std::ios::app) << kind << '\t' << title << '\n';
    if (answers_.empty()) return std::nullopt;
    std::string next = std::move(answers_.front());
    answers_.pop_front();
    if (next == "cancel") return std::nullopt;
    return std::filesystem::path(next);
  }

  std::mutex mutex_;
  std::deque<std::string> answers_;
  std::string log_;
};

}  // namespace

void install_scripted_dialogs_from_environment() {
  const char* answers_path = std::getenv("QUELB_TEST_DIALOG_ANSWERS");
  if (answers_path == nullptr) return;
  std::deque<std::string> answers;
  std::ifstream in(answers_path);
  for (std::string line; std::getline(in, line);) answers.push_back(line);
  const char* log = std::getenv("QUELB_TEST_DIALOG_LOG");
  set_dialogs(std::make_shared<ScriptedDialogs>(std::move(answers), log != nullptr ? log : ""));
}

}  // namespace quelb::platform::testing
