/*
 * Checks a release manifest for a version above the running one, and downloads, verifies and
 * starts its installer. A check fetches and parses the manifest, compares versions, then looks for
 * this platform's entry and tests whether this copy sits in a folder the user alone controls. The
 * resulting record carries the chosen entry and HTTP client, which the install step takes as
 * input. That step streams the body through the signature check and into a private file together,
 * and makes the file executable only after the check has passed. The config's function members
 * supply the executable path, recorded folder, installer start and program exit.
 */
#include "app/updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/platform/home_folder.hpp"
#include "base/descriptor_io.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/random.hpp"
#include "base/redact.hpp"
#include "core/json/writer.hpp"

namespace quelb::updater {

namespace fs = std::filesystem;
namespace http = brumo_vpm::http;
using Kind = UpdaterError::Kind;

namespace {

// The update server's manifests and the key its releases are signed with.
constexpr std::string_view kStableEndpoint = "https://updates.quelb.example/api/gui/quelb-release.json";
constexpr std::string_view kBetaEndpoint = "https://updates.quelb.example/api/gui/quelb-release-beta.json";
constexpr std::string_view kReleasePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0NGMjY2OEU3MDYxRTgKUldUb1lYQ09adko4QU9sRDRxMmg1UDBjZDlUVmhDcj"
    "h"
    "rMGJ3ekZOUjl1RVZTcndGSXorZU9mUSsK";

// The unexpected value converts to an UpdaterResult of any value type, so functions with different
// results can all return through this one helper.
std::unexpected<UpdaterError> fail(Kind kind, std::string detail) {
  return std::unexpected(UpdaterError{kind, std::move(detail)});
}

// Chosen at compile time, so it names the architecture this binary was built for. It becomes the
// second half of platform_key(), for example "linux-x86_64", which must match a manifest entry for
// select_platform to find anything.
constexpr std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

// In a session of its own, since the installer outlives this program, and
// with none of its descriptors (base::process::spawn).
base::IoResult<void> start_detached(const fs::path& program, const std::vector<std::string>& args) {
  auto child = base::process::spawn(program, args);
  if (!child) return std::unexpected(std::move(child.error()));
  // The child is waited for in the background, because an exited child nobody waits for stays a
  // zombie as long as this program runs.
  base::process::reap_in_background(child->pid);
  return {};
}

}  // namespace

std::string_view to_string(UpdaterStatus status) {
  switch (status) {
    case UpdaterStatus::Updatable: return "Updatable";
    case UpdaterStatus::NoPlatform: return "NoPlatform";
    case UpdaterStatus::NotUpdatable: return "NotUpdatable";
    case UpdaterStatus::UpdaterDisabled: return "UpdaterDisabled";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "NotUpdatable";
}

std::string download_progress_json(std::uint64_t received, std::optional<std::uint64_t> total) {
  brumo_vpm::json::Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_object();
  w.key("type");
  w.string("DownloadProgress");
  w.key("received");
  w.integer(received);
  w.key("total");
  // An unknown total is written as null and the key stays, as in
  // {"type":"DownloadProgress","received":4096,"total":null}, so a reader finds the same three
  // keys in every progress message.
  if (total) {
    w.integer(*total);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

std::string download_complete_json() { return R"({"type":"DownloadComplete"})"; }

UpdaterConfig UpdaterConfig::for_this_program(std::string current_version) {
  UpdaterConfig config;
  config.current_version = std::move(current_version);
  config.stable_endpoint = kStableEndpoint;
  config.beta_endpoint = kBetaEndpoint;
  config.public_key = kReleasePublicKey;
  config.arch = build_arch();
  // These four hooks connect the updater to the real system. Replacing them lets the whole flow
  // run without touching the installed copy or ending the process.
  config.executable = &base::process::own_executable;
  config.installed_folder = &read_installer_app_path;
  config.start_installer = &start_detached;
  config.exit_program = [] {
    base::log_info(kLogTarget, "the installer runs: the program ends");
    // _Exit runs no destructors, static cleanup or atexit handlers, so anything that must be saved
    // has to be saved before this hook is called.
    std::_Exit(0);
  };
  return config;
}

std::string UpdaterConfig::endpoint(std::string_view release_channel) const {
  // The override wins before the channel is looked at, so with it set both channels read the same
  // manifest.
  if (endpoint_override) return *endpoint_override;
  return release_channel == "stable" ? stable_endpoint : beta_endpoint;
}

std::optional<fs::path> read_installer_app_path() {
  fs::path data_home;
  // An unset, empty or relative XDG_DATA_HOME is passed over in favour of .local/share in the home
  // folder. A relative value would make the result depend on the current directory.
  if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr && value[0] == '/') {
    data_home = value;
  } else if (auto home = platform::home_folder()) {
    data_home = *home / ".local/share";
  } else {
    return std::nullopt;
  }
  std::ifstream in(data_home / kInstallRecord, std::ios::binary);
  if (!in) return std::nullopt;
  // Read as raw bytes; only line breaks and NULs at the end are dropped, so "/home/u/Apps\r\n"
  // gives "/home/u/Apps" while spaces stay part of the path. A NUL left in the middle rejects the
  // record, since system calls would cut the path short there.
  std::string text(std::istreambuf_iterator<char>(in), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(text);
}

fs::path resolve_link(const fs::path& path) {
  std::error_code error;
  // symlink_status looks at the link itself, where status would follow it and never report a link.
  // A missing path is not a link either and comes back unchanged, as does a link that cannot be
  // read.
  if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
  auto target = fs::read_symlink(path, error);
  return error ? path : target;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      const auto text = part.string();
      // A trailing separator shows up as an empty last component, so "/a/./b/" and "/a/b" both
      // reduce to "/", "a", "b" and compare equal.
      if (text.empty() || text == ".") continue;
      // The root is one part however many separators spell it.
      if (!out.empty() && text == "/") continue;
      out.push_back(text);
    }
    return out;
  };
  return parts(a) == parts(b);
}

namespace {

// Owned by this user and writable by nobody else: a folder the user may
// replace the program in, and no one may swap it under them.
bool is_users_own_folder(const fs::path& folder) {
  struct stat info{};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  // Ownership is compared with the effective user, the one file access is checked against. Mode
  // 0755 passes, while 0775 fails on the group write bit even when the user owns the folder.
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool can_update_itself(const UpdaterConfig& config) {
  // A config without the executable hook is treated like a failed lookup: the answer is no.
  auto executable = config.executable ? config.executable() : base::io_error(base::IoErrorKind::Unsupported, "");
  if (!executable) return false;
  const fs::path folder = resolve_link(*executable).parent_path();
  if (folder.empty()) return false;
  auto recorded = config.installed_folder ? config.installed_folder() : std::nullopt;
  // Both the program's path and the recorded folder go through resolve_link, so a link standing
  // for either one is replaced by its target before comparing. For example, a program at
  // /home/u/Apps/quelb matches a record of /home/u/Apps/.
  if (!recorded || !same_folder(resolve_link(*recorded), folder)) return false;
  return is_users_own_folder(folder);
}

std::variant<SelectedPlatform, UpdaterStatus> select_platform(const RemoteRelease& release, const UpdaterConfig& config,
                                                              std::shared_ptr<const http::HttpClient> client) {
  // The manifest entry is looked up first, so a release without this platform answers NoPlatform
  // even for a copy that could not update itself anyway.
  const auto* entry = release.platform(config.platform_key());
  if (!entry) return UpdaterStatus::NoPlatform;
  if (!can_update_itself(config)) return UpdaterStatus::NotUpdatable;
  // The client travels with the entry as a shared pointer, which keeps it alive until the install
  // step, however much later the user agrees to it.
  return SelectedPlatform{entry->url, entry->signature, entry->args, std::move(client), InstallScope::PerUser};
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  // One leading "+" is dropped, so "+42" gives 42. A lone "+" becomes empty and gives nothing, and
  // "++4" fails at the second sign in the digit loop.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests whether total * 10 + digit would exceed the 64-bit maximum 18446744073709551615 before
    // computing it. With total at 1844674407370955161, a digit 5 is accepted, as the limit is that
    // same number, but a digit 6 lowers the limit to ...160 and the text is refused rather than
    // wrapped.
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

UpdaterResult<std::optional<UpdateCheckRecord>> check_for_update(const UpdaterConfig& config, std::string_view endpoint,
                                                                 std::shared_ptr<const http::HttpClient> client) {
  base::log_debug(kLogTarget, "checking for updates: {}", base::redact_url(endpoint));
  http::Request request;
  request.url = std::string(endpoint);
  request.headers = {{"Accept", "application/json"},
                     {"X-Quelb-Version", config.current_version},
                     {"X-Quelb-OS", config.os},
                     {"X-Quelb-Arch", config.arch}};
  auto response = client->request(request);
  if (!response) {
    base::log_error(kLogTarget, "failed to check for updates: {}", response.error().describe());
    return fail(Kind::Http, response.error().describe());
  }
  // Must come before the range test below: 204 is also a 2xx status, but it means no release and
  // has no manifest to parse.
  if (response->status == 204) {
    base::log_debug(kLogTarget, "no update available (204 No Content)");
    return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    const auto text = base::http_status_text(response->status);
    base::log_error(kLogTarget, "update endpoint returned {}", text);
    return fail(Kind::Network, "update endpoint returned status " + text);
  }
  auto body = http::read_body(*response->body, config.max_manifest_size);
  if (!body) return fail(Kind::Http, "error decoding response body: " + body.error().describe());
  // The reader's own message is not shown: it would only echo the server.
  auto release = RemoteRelease::parse(*body);
  if (!release) return fail(Kind::Http, "error decoding response body");
  base::log_debug(kLogTarget, "parsed release version: {}", release->version.to_string());

  auto current = ReleaseVersion::parse(config.current_version);
  // An equal or older release counts as no update, and so does a current version that cannot be
  // parsed, because nothing can then be shown to be newer.
  if (!current || !(release->version > *current)) return std::nullopt;

  UpdateCheckRecord record;
  record.current_version = current->to_string();
  record.latest_version = release->version.to_string();
  record.update_description = release->notes;
  auto selected = select_platform(*release, config, std::move(client));
  if (auto* platform = std::get_if<SelectedPlatform>(&selected)) {
    record.platform = std::move(*platform);
    record.updater_status = UpdaterStatus::Updatable;
  } else {
    // A newer release this copy cannot install still yields a record, with the reason as its
    // status and platform left empty, so the user can be told about it.
    record.updater_status = std::get<UpdaterStatus>(selected);
  }
  return record;
}

namespace {

// A new private folder with the installer file in it, created exclusively
// and never through a link. Removed again unless kept().
class InstallerFile {
 public:
  static base::IoResult<InstallerFile> create(const fs::path& temporary_folder) {
    fs::path base_folder = temporary_folder;
    if (base_folder.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      // As with XDG_DATA_HOME, a relative TMPDIR is ignored, here in favour of /tmp.
      base_folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    }
    std::string pattern = (base_folder / "quelb-update-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards. It
    // creates the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(base::IoError::last_os_error("failed to create a folder in " + base_folder.string()));
    InstallerFile file;
    // Set straight after the folder exists, so that each error return below removes it through the
    // destructor.
    file.folder_ = pattern;
    const int dir = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) return std::unexpected(base::IoError::last_os_error("failed to open " + pattern));
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Up to 16 names are tried, each ending in six random characters. Only EEXIST, a name already
    // taken, leads to another attempt; other errors would just repeat and end the loop.
    for (int attempt = 0; attempt < 16 && file.fd_ < 0; ++attempt) {
      auto random = base::random_bytes(6);
      if (!random) {
        ::close(dir);
        return std::unexpected(std::move(random.error()));
      }
      std::string name = "quelb_updater";
      for (auto byte : *random) name += kAlphabet[byte % kAlphabet.size()];
      // Opening relative to the folder's descriptor ties the file to the folder opened above, not
      // to whatever its path names by now. Mode 0600 keeps the file from being executed until
      // finish() adds that permission.
      file.fd_ = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (file.fd_ >= 0) file.path_ = file.folder_ / name;
      if (file.fd_ < 0 && errno != EEXIST) break;
    }
    ::close(dir);
    if (file.fd_ < 0) return std::unexpected(base::IoError::last_os_error("failed to create the installer file"));
    return file;
  }

  // The folder and descriptor are taken out of the source, leaving it empty and at -1. Otherwise
  // the moved-from object's destructor would delete the folder and close the descriptor the new
  // object now owns.
  InstallerFile(InstallerFile&& other) noexcept
      : folder_(std::exchange(other.folder_, {})), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  InstallerFile& operator=(InstallerFile&&) = delete;
  // Each early return of download_and_install after the file is created comes through here, so a
  // failed or stopped download leaves no partial installer. A failed removal is ignored, as a
  // destructor has no way to report it.
  ~InstallerFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

  base::IoResult<void> write(std::string_view bytes) {
    if (const int error = base::write_all(fd_, bytes); error != 0) {
      return std::unexpected(base::IoError::from_errno(error, "failed to write " + path_.string()));
    }
    return {};
  }

  // Makes the verified file runnable by its owner and closes it.
  base::IoResult<void> finish() {
    // Works on the open descriptor, not the path, so the mode change and the flush reach the very
    // file the bytes were written to.
    if (::fchmod(fd_, 0700) != 0 || ::fsync(fd_) != 0) {
      return std::unexpected(base::IoError::last_os_error("failed to finish " + path_.string()));
    }
    // fd_ is reset before closing, so the destructor cannot close the same number again, even when
    // close reports an error. The close has to happen before the start, because Linux refuses to
    // execute a file that is still open for writing.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(base::IoError::last_os_error("failed to close " + path_.string()));
    return {};
  }

  const fs::path& path() const { return path_; }
  // The installer runs from here: the folder stays.
  void keep() { folder_.clear(); }

 private:
  InstallerFile() = default;
  // The folder to delete on destruction; empty means there is nothing to remove.
  fs::path folder_;
  fs::path path_;
  // -1 means no open file: before creation, after finish() or once moved from.
  int fd_ = -1;
};

}  // namespace

UpdaterResult<void> download_and_install(const UpdaterConfig& config, const SelectedPlatform& platform,
                                         const std::function<void(std::string_view)>& progress, std::stop_token stop) {
  // A signature that cannot be read fails before anything is downloaded.
  std::optional<SignatureCheck> check;
  if (!config.skip_signature_check) {
    auto prepared = SignatureCheck::prepare(platform.signature, config.public_key);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    check.emplace(std::move(*prepared));
  }

  http::Request request;
  request.url = platform.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.stop = stop;
  auto response = platform.client->request(request);
  if (!response) return fail(Kind::Http, response.error().describe());
  if (response->status < 200 || response->status > 299) {
    return fail(Kind::Network, "download request failed with status: " + base::http_status_text(response->status));
  }
  const auto length = response->header("Content-Length");
  // A missing or malformed Content-Length leaves the total unknown. The download still runs, with
  // null totals in its progress messages and without the length comparison at the end.
  const auto total = length ? parse_content_length(*length) : std::nullopt;
  // Refuses an oversized download before a file is created. The same limit goes to stream_body,
  // which covers a response that declares no length.
  if (total && *total > config.max_installer_size) {
    return fail(Kind::Http, "the installer is larger than " + std::to_string(config.max_installer_size) + " bytes");
  }

  auto file = InstallerFile::create(config.temporary_folder);
  if (!file) return fail(Kind::Io, file.error().describe());
  // Keeps a disk error apart from a network one: a failed write also ends the stream, and without
  // this it would be reported as an Http error.
  std::optional<UpdaterError> sink_error;
  auto received = http::stream_body(*response->body, config.max_installer_size,
                                    [&](std::string_view bytes) -> base::IoResult<void> {
                                      // Progress goes out before the piece is hashed and written,
                                      // and carries that piece's size alone, so a listener has to
                                      // add the sizes up.
                                      progress(download_progress_json(bytes.size(), total));
                                      if (check) check->update(bytes);
                                      auto written = file->write(bytes);
                                      if (!written) sink_error = UpdaterError{Kind::Io, written.error().describe()};
                                      return written;
                                    });
  if (sink_error) return std::unexpected(std::move(*sink_error));
  if (!received) return fail(Kind::Http, received.error().describe());
  // A connection that closes early can look like a normal end. With 1000 bytes declared and 800
  // received, this reports the shortfall instead of leaving it to show up as a bad signature.
  if (total && *received != *total) {
    return fail(Kind::Http,
                "the download ended after " + std::to_string(*received) + " of " + std::to_string(*total) + " bytes");
  }
  if (check) {
    // The verdict exists only now, after the last byte. On failure the file was never made
    // executable, and leaving the function deletes it with its folder.
    auto verified = check->finish();
    if (!verified) return std::unexpected(std::move(verified.error()));
  }
  // Says that the download is complete and verified, not that the installer runs: finishing or
  // starting the file can still fail after this message.
  progress(download_complete_json());

  auto finished = file->finish();
  if (!finished) return fail(Kind::Io, finished.error().describe());
  auto started = config.start_installer(file->path(), installer_arguments(platform.args, platform.install_scope));
  if (!started) return fail(Kind::Io, started.error().describe());
  // Called only after a successful start, so an installer that failed to start is still cleaned
  // up. It matters when exit_program is a replacement that returns, since the destructor would
  // then delete the folder under the running installer.
  file->keep();
  config.exit_program();
  return {};
}

}  // namespace quelb::updater
