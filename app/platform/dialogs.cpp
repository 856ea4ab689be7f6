#include "app/platform/dialogs.hpp"

#include <mutex>

#include "base/log.hpp"

namespace quelb::platform {

namespace {

// Without a display there is nobody to ask.
class NoDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> pick_file(const std::string& title, const std::vector<FileFilter>&) override {
    return refuse(title);
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override { return refuse(title); }
  std::optional<std::filesystem::path> save_file(const std::string& title, const std::string&,
                                                 const std::vector<FileFilter>&) override {
    return refuse(title);
  }

 private:
  static std::optional<std::filesystem::path> refuse(const std::string& title) {
    base::log_warn("QUELB::platform::dialogs", "no display for the dialog \"{}\"; answered as cancelled", title);
    return std::nullopt;
  }
};

std::mutex g_mutex;
std::shared_ptr<Dialogs> g_dialogs;

}  // namespace

std::optional<std::vector<std::filesystem::path>> Dialogs::pick_folders(const std::string& title) {
  auto folder = pick_folder(title);
  if (!folder) return std::nullopt;
  return std::vector<std::filesystem::path>{std::move(*folder)};
}

std::shared_ptr<Dialogs> dialogs() {
  std::lock_guard lock(g_mutex);
  if (!g_dialogs) g_dialogs = std::make_shared<NoDialogs>();
  return g_dialogs;
}

void set_dialogs(std::shared_ptr<Dialogs> provider) {
  std::lock_guard lock(g_mutex);
  g_dialogs = std::move(provider);
}

}  // namespace quelb::platform
