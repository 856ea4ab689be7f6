#pragma once
// The self-updater (app/updater/): asks the update server for its release
// manifest, decides whether the release is newer than this program and whether
// this copy can replace itself, and, when the user agrees, downloads the
// installer, checks its minisign signature and starts it.
//
// Only a copy the user owns can update itself: the installer records the
// folder it installed into ("quelb/install-location" in the user's data
// folder), and the running program must be in exactly that folder, which
// must belong to the user and be writable by nobody else. A copy installed
// for the whole machine (say, by the system's package manager) is updated by
// whoever installed it and answers NotUpdatable.
//
// The download streams into a file created exclusively, without following
// links, in a new private (0700) folder, is checked as it arrives, and is
// started from there only once its signature holds; both the manifest and
// the installer have a size limit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/updater/minisign.hpp"
#include "app/updater/release.hpp"
#include "base/io_error.hpp"
#include "core/http/http_client.hpp"

namespace quelb::updater {

inline constexpr std::string_view kLogTarget = "QUELB::updater";
inline constexpr std::string_view kInstallRecord = "quelb/install-location";

enum class UpdaterStatus { Updatable, NoPlatform, NotUpdatable, UpdaterDisabled };
std::string_view to_string(UpdaterStatus status);

// The manifest entry of this platform, with what installing it needs.
struct SelectedPlatform {
  std::string url;
  std::string signature;
  std::vector<std::string> args;
  std::shared_ptr<const brumo_vpm::http::HttpClient> client;
  InstallScope install_scope = InstallScope::PerUser;
};

// What a check that found a newer release keeps.
struct UpdateCheckRecord {
  std::string current_version;
  std::string latest_version;
  std::optional<std::string> update_description;
  std::optional<SelectedPlatform> platform;  // exactly when Updatable
  UpdaterStatus updater_status = UpdaterStatus::NoPlatform;
};

// The payload of "{channel}:progress": {"type":"DownloadProgress","received":n,"total":n|null}
// (`received` is the size of the piece just received) or {"type":"DownloadComplete"}.
std::string download_progress_json(std::uint64_t received, std::optional<std::uint64_t> total);
std::string download_complete_json();

// The updater's fixed facts and the seams tests replace. Start-up registers
// one as shared state.
struct UpdaterConfig {
  std::string current_version;
  std::string stable_endpoint;
  std::string beta_endpoint;
  // Replaces both endpoints; only the test-hooks build sets it.
  std::optional<std::string> endpoint_override;
  // The base64 of the minisign public key file the releases are signed for.
  std::string public_key;
  // Accepts any signature; only the test-hooks build sets it.
  bool skip_signature_check = false;
  std::string os = "linux";
  std::string arch;  // the build's architecture, "x86_64" on x86-64
  std::uint64_t max_manifest_size = 1u << 20;
  std::uint64_t max_installer_size = 1ull << 30;
  // Where temporary folders go: ${TMPDIR:-/tmp} when empty.
  std::filesystem::path temporary_folder;

  // The running program's path.
  std::function<base::IoResult<std::filesystem::path>()> executable;
  // The folder the installer recorded, if any.
  std::function<std::optional<std::filesystem::path>()> installed_folder;
  // Starts the installer (its path and arguments) and does not wait for it.
  std::function<base::IoResult<void>(const std::filesystem::path&, const std::vector<std::string>&)> start_installer;
  // Ends the program once the installer runs.
  std::function<void()> exit_program;

  // This program's real facts: the shipped endpoints and key, /proc/self/exe,
  // the install record in the user's data folder, a detached start, _Exit(0).
  static UpdaterConfig for_this_program(std::string current_version);

  std::string platform_key() const { return os + "-" + arch; }
  // "stable" (exactly) reads the stable manifest, anything else the beta one.
  std::string endpoint(std::string_view release_channel) const;
};

// The folder the installer recorded in the user's data folder, read as text
// (trailing line breaks dropped); nothing when there is no usable record.
std::optional<std::filesystem::path> read_installer_app_path();
// The target of the symbolic link `path` names (one level), else `path`.
std::filesystem::path resolve_link(const std::filesystem::path& path);
// Component by component: repeated and trailing separators and "." do not
// count, ".." is not resolved, letters are compared exactly.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether this copy can replace itself, from what this machine alone tells:
// it runs from the folder the installer recorded, which the user owns alone.
// A copy built from source, or installed for the whole machine by the
// system's package manager, cannot; it needs no update server to know that.
bool can_update_itself(const UpdaterConfig& config);

// The entry of this platform when this copy can install it, else the status
// that says why not.
std::variant<SelectedPlatform, UpdaterStatus> select_platform(
    const RemoteRelease& release, const UpdaterConfig& config,
    std::shared_ptr<const brumo_vpm::http::HttpClient> client);

// Asks `endpoint` for the manifest: nothing when there is no newer release
// (204, or a version not above ours), else the record to keep.
UpdaterResult<std::optional<UpdateCheckRecord>> check_for_update(
    const UpdaterConfig& config, std::string_view endpoint, std::shared_ptr<const brumo_vpm::http::HttpClient> client);

// Downloads the platform's installer, reporting each received piece, checks
// its signature, reports DownloadComplete and starts it; then the program
// ends. Returns only on failure (or when `stop` ended the download).
UpdaterResult<void> download_and_install(const UpdaterConfig& config, const SelectedPlatform& platform,
                                         const std::function<void(std::string_view progress_json)>& progress,
                                         std::stop_token stop);

// A Content-Length value as the download's total: plain digits, a leading
// "+" allowed; anything else is no total.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace quelb::updater
