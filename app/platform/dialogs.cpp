#include "app/platform/dialogs.hpp"

#include <mutex>

#include "base/log.hpp"

namespace quelb::platform {

namespace {

// Before a provider is installed there is nobody to ask.
class NoDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> pick_file(const DialogRequest&) override { return refuse("open-file"); }
  std::vector<std::filesystem::path> pick_files(const DialogRequest&) override {
    refuse("open-files");
    return {};
  }
  std::optional<std::filesystem::path> pick_folder(const DialogRequest&) override { return refuse("folder"); }
  std::vector<std::filesystem::path> pick_folders(const DialogRequest&) override {
    refuse("folders");
    return {};
  }
  std::optional<std::filesystem::path> save_file(const DialogRequest&) override { return refuse("save-file"); }

 private:
  static std::optional<std::filesystem::path> refuse(const char* kind) {
    base::log_warn("QUELB::platform::dialogs", "no dialog provider for the {} dialog; answered as cancelled", kind);
    return std::nullopt;
  }
};

std::mutex g_mutex;
std::shared_ptr<Dialogs> g_dialogs;

}  // namespace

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
