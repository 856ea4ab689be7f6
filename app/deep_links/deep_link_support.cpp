/*
 * Turns "diz:" links into queued requests to add a repository, registers the program with the
 * desktop as the handler of such links, and imports template files in the background. A link is
 * checked in full before its request is queued; listeners then get an event without data and fetch
 * the request with take_add_repository(). Registration writes a desktop entry, an icon and a line
 * in mimeapps.list, and unregistering takes them back. Slow work goes through spawn() to a single
 * worker thread until stop_background_work() closes it. The callback, queue, importer and work
 * count are shared by the whole process, each under its own mutex.
 */
#include "app/deep_links/deep_link_support.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/icon/icon.hpp"
#include "app/launcher/program_names.hpp"
#include "app/platform/home_folder.hpp"
#include "base/durable_file.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/redact.hpp"
#include "base/tasks.hpp"
#include "base/text_escape.hpp"
#include "core/http/http_client.hpp"
#include "core/url/form_urlencoded.hpp"

namespace quelb::deep_link_support {

namespace fs = std::filesystem;

namespace {

std::mutex announce_mutex;
std::shared_ptr<const Announce> app_handle;

// Requests wait here until somebody takes them, so a link that arrives before any listener is set
// is not lost with its event.
struct Pending {
  std::mutex mutex;
  std::vector<DeepLinkAddRepository> requests;
};
Pending& pending() {
  static Pending list;
  return list;
}

void emit(std::string_view event, std::string_view payload) {
  std::shared_ptr<const Announce> announce;
  {
    std::lock_guard lock(announce_mutex);
    // Copied under the lock and called outside it: the callback may itself call set_app_handle(),
    // and it stays alive for this call even if another thread replaces it meanwhile.
    announce = app_handle;
  }
  if (announce) (*announce)(event, payload);
}

// Sets `name` to `value`, keeping the place of an earlier entry of that name.
void set_header(std::vector<std::pair<std::string, std::string>>& headers, std::string name, std::string value) {
  for (auto& [existing, old] : headers) {
    if (existing == name) {
      old = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

void set_app_handle(Announce announce) {
  // An empty callback becomes a null pointer, which emit() takes as nobody listening and drops the
  // event.
  auto shared = announce ? std::make_shared<const Announce>(std::move(announce)) : nullptr;
  std::lock_guard lock(announce_mutex);
  app_handle = std::move(shared);
}

std::atomic<std::uint64_t>& non_toasted_import_count() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

void handle_deep_link(const brumo_vpm::url::Url& url) {
  // The link may carry credentials in its query: it is logged redacted.
  const auto redacted = [&] { return base::redact_url(url.href()); };
  if (url.scheme() != "diz" || url.host_str() != std::optional<std::string_view>("vpm")) {
    return base::log_error(kLogTarget, "Invalid deep link: {}", redacted());
  }
  if (url.path() != "/addRepo") return base::log_error(kLogTarget, "Unknown deep link: {}", redacted());

  std::optional<brumo_vpm::url::Url> repository;
  std::vector<std::pair<std::string, std::string>> headers;
  // Nothing is queued until the loop has ended, so each return inside it drops the whole link,
  // including parts that were already accepted.
  for (auto& [name, value] : brumo_vpm::url::form_urlencoded::parse(url.query().value_or(""))) {
    if (name == "url") {
      // Two addresses would leave it open which one is meant, so the second ends the link even if
      // both are equal.
      if (repository) return base::log_error(kLogTarget, "Duplicate url query parameter");
      auto parsed = brumo_vpm::url::Url::parse(value);
      if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
        return base::log_error(kLogTarget, "Invalid to remove url: {}", base::escaped(base::redact_url(value)));
      }
      repository = std::move(*parsed);
    } else if (name == "headers[]") {
      const auto colon = value.find(':');
      if (colon == std::string::npos) return;
      // Split at the first colon, so the value may hold more of them: "X-Key:a:b" gives the name
      // "X-Key" and the value "a:b".
      std::string header_name = value.substr(0, colon);
      std::string header_value = value.substr(colon + 1);
      // The headers go on every request to the repository: nothing may split
      // or smuggle a header line.
      if (!brumo_vpm::http::is_header_name(header_name) || !brumo_vpm::http::is_header_value(header_value)) {
        return base::log_error(kLogTarget, "Invalid header in deep link: {}", redacted());
      }
      set_header(headers, std::move(header_name), std::move(header_value));
    } else {
      // An unknown parameter is only logged; the rest of the link still counts.
      base::log_error(kLogTarget, "Unknown query parameter: {}", base::escaped(name));
    }
  }
  if (!repository) return;
  {
    // The lock ends with this block, before the event goes out. A listener that calls
    // take_add_repository() straight from the callback would otherwise wait for a mutex its own
    // thread holds.
    std::lock_guard lock(pending().mutex);
    pending().requests.push_back(DeepLinkAddRepository{std::move(*repository), std::move(headers)});
  }
  emit("deep-link-add-repository", "null");
}

// Only a snapshot: another thread may take the request before the caller does, so
// take_add_repository() must still be checked for an empty result.
bool has_add_repository() {
  std::lock_guard lock(pending().mutex);
  return !pending().requests.empty();
}

// Last in, first out: after links A and B the first call gives B, the second A and the third
// nothing.
std::optional<DeepLinkAddRepository> take_add_repository() {
  std::lock_guard lock(pending().mutex);
  if (pending().requests.empty()) return std::nullopt;
  auto newest = std::move(pending().requests.back());
  pending().requests.pop_back();
  return newest;
}

void clear_pending() {
  std::lock_guard lock(pending().mutex);
  pending().requests.clear();
}

// ---- the diz: scheme ----

base::IoResult<XdgFolders> XdgFolders::from_environment() {
  auto from = [](const char* variable, const char* below_home) -> base::IoResult<fs::path> {
    // The XDG base directory rules ignore a relative value.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value);
    // Reached for an unset, empty or relative value. The home folder is looked up only then, so a
    // missing home is no error while both variables hold absolute paths.
    auto home = platform::home_folder();
    if (!home) return std::unexpected(std::move(home.error()));
    return *home / below_home;
  };
  auto data = from("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(std::move(data.error()));
  auto config = from("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(std::move(config.error()));
  std::vector<fs::path> data_dirs;
  if (const char* value = std::getenv("XDG_DATA_DIRS"); value != nullptr) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const auto dir = rest.substr(0, colon);
      // Empty and relative parts are skipped and the order is kept, since the first folder with an
      // entry decides in installed_entry_runs(): "/a::b:/c" gives "/a" and "/c".
      if (dir.starts_with('/')) data_dirs.emplace_back(dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Also reached when the variable is set but holds no absolute folder.
  if (data_dirs.empty()) data_dirs = {"/usr/local/share", "/usr/share"};
  return XdgFolders{std::move(*data), std::move(*config), std::move(data_dirs)};
}

base::IoResult<std::string> desktop_entry(const fs::path& executable, EntryUse use) {
  const std::string path = executable.string();
  for (const unsigned char c : path) {
    // A newline in the path would end the Exec line and let the rest of the path be read as
    // further keys of the entry.
    if (c < 0x20 || c == 0x7F) {
      return base::io_error(base::IoErrorKind::InvalidInput,
                            "the program's path holds a control character, which a desktop entry cannot carry");
    }
  }
  // A path without the Exec line's reserved characters is written bare: the
  // generic xdg-open takes the line's first word as it stands, quotes and all,
  // and finds no program named with them. One that needs quoting is word as
  // the desktop entry rules say (gio and the desktops' openers follow them):
  // inside double quotes, `"`, "`", "$" and "\" take a backslash; then the
  // value's own escaping doubles every backslash again. A literal "%" is "%%"
  // either way. entry_program reads both forms back.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // "%" is not among the reserved characters, so "/opt/a%b" stays bare and becomes "/opt/a%%b",
  // while "/opt/a b" is put in quotes.
  const bool bare = path.find_first_of(kReserved) == std::string::npos;
  std::string word = bare ? "" : "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      // Two backslashes reach the file: the value's escaping turns them into one, and that one
      // protects the character inside the quotes.
      word += "\\\\";
      word += c;
    } else if (c == '\\') {
      // One backslash of the path is four in the file: the value's escaping leaves two, the
      // quoting leaves one.
      word += "\\\\\\\\";
    } else if (c == '%') {
      word += "%%";
    } else {
      word += c;
    }
  }
  if (!bare) word += '"';
  // The menu entry passes the link straight to the program. The other form puts the word "link"
  // before it and stays hidden from menus. Both declare the same scheme type.
  const bool menu = use == EntryUse::Menu;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=QUELB\n" +
         std::string(menu ? "Comment=Manages Unity projects and their VPM packages\n"
                          : "Comment=Adds VPM repositories from diz: links\n") +
         "Exec=" + word + (menu ? " %u\n" : " link %u\n") + "Icon=" + std::string(kApplicationId) +
         "\n"
         "StartupWMClass=" +
         std::string(kApplicationId) +
         "\n"
         "Terminal=false\n" +
         (menu ? "Categories=Development;\nKeywords=Unity;VPM;packages;projects;\n" : "NoDisplay=true\n") +
         "MimeType=" + std::string(kSchemeMimeType) + ";\n";
}

// Finds the program an entry starts by undoing the steps of desktop_entry() in reverse order.
// Gives nothing when the main group has no Exec line, the quotes are not closed or the program's
// name is empty.
std::optional<fs::path> entry_program(std::string_view entry) {
  std::string_view exec;
  bool in_main_group = false;
  while (!entry.empty()) {
    const auto end = entry.find('\n');
    auto line = entry.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Each header switches the flag, so an Exec line of another group, such as an action's, is
    // passed over.
    if (line.starts_with('[')) in_main_group = line == "[Desktop Entry]";
    if (in_main_group && line.starts_with("Exec=")) {
      exec = line.substr(5);
      break;
    }
    if (end == std::string_view::npos) break;
    entry.remove_prefix(end + 1);
  }
  // The value's own escapes first, then the Exec line's quoting.
  std::string value;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (exec[i] != '\\' || i + 1 == exec.size()) {
      value += exec[i];
      continue;
    }
    const char next = exec[++i];
    // Unlisted escapes give the character itself, which is how two backslashes become one.
    value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  std::string word;
  if (value.starts_with('"')) {
    std::size_t i = 1;
    for (; i < value.size() && value[i] != '"'; ++i) {
      // Stepping over the backslash takes the next character as it stands, so an escaped quote
      // does not end the word.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      word += value[i];
    }
    if (i == value.size()) return std::nullopt;
  } else {
    // A bare word ends at the first space; without a space the whole value is the word.
    word = value.substr(0, value.find(' '));
  }
  // The search goes on behind the percent sign that was kept, so it is not paired a second time:
  // "%%%%" becomes "%%", not "%".
  for (auto at = word.find("%%"); at != std::string::npos; at = word.find("%%", at + 1)) word.erase(at, 1);
  if (word.empty()) return std::nullopt;
  return fs::path(word);
}

namespace {

constexpr std::string_view kDefaultGroup = "[Default Applications]";

std::string trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

// A final newline starts no extra line: "a\nb\n" gives "a" and "b". join_lines() puts a newline
// after each line, so text that ends in one comes back unchanged, and text without one gains it.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Compared in trimmed form, so indented headers and files with CRLF line ends are recognised; the
// line itself keeps its spacing.
bool is_group_header(const std::string& line) {
  auto t = trimmed(line);
  return t.starts_with('[') && t.ends_with(']');
}

// The key of a "key=value" line, trimmed.
std::optional<std::string> key_of(const std::string& line) {
  const auto equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  return trimmed(std::string_view(line).substr(0, equals));
}

std::string our_line() { return std::string(kSchemeMimeType) + "=" + std::string(kDesktopFileName) + ";"; }

// Our entry under its name of now or of earlier versions.
bool is_our_value(const std::string& line) {
  // Expects a line with "=", which callers make sure of through key_of(). One closing ";" is
  // dropped, so a list that names further programs does not count as ours.
  auto value = trimmed(std::string_view(line).substr(line.find('=') + 1));
  if (value.ends_with(';')) value.pop_back();
  return value == kDesktopFileName || value == kFormerDesktopFileName;
}

}  // namespace

// Makes this program the scheme's default, whichever program held it before, and leaves other
// lines alone. Applied to its own result it changes nothing, which lets rewrite_mimeapps() skip
// the write.
std::string with_our_default(std::string_view mimeapps) {
  auto lines = split_lines(mimeapps);
  // Our line replaces the first handler of the scheme in the group; any
  // further one would contradict it and goes.
  bool in_group = false, placed = false;
  std::vector<std::string> kept;
  for (auto& line : lines) {
    if (is_group_header(line)) in_group = trimmed(line) == kDefaultGroup;
    if (in_group && key_of(line) == std::optional<std::string>(kSchemeMimeType)) {
      // The flag is not reset at a header, so a second group of the same name does not get a line
      // of its own.
      if (placed) continue;
      line = our_line();
      placed = true;
    }
    kept.push_back(std::move(line));
  }
  lines = std::move(kept);
  if (placed) return join_lines(lines);
  const bool has_group =
      std::any_of(lines.begin(), lines.end(), [](const auto& l) { return trimmed(l) == kDefaultGroup; });
  if (!has_group) {
    // A blank line sets the new group apart, unless the text is empty or already ends in one.
    if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
    lines.emplace_back(kDefaultGroup);
    lines.push_back(our_line());
    return join_lines(lines);
  }
  // Right after the group's header.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trimmed(lines[i]) == kDefaultGroup) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i + 1), our_line());
      break;
    }
  }
  return join_lines(lines);
}

// Drops the scheme's line only while it names this program, so a default the user has since given
// to another one stays. The handler from before the registration is not brought back.
std::string without_our_default(std::string_view mimeapps) {
  auto lines = split_lines(mimeapps);
  bool in_group = false;
  std::vector<std::string> kept;
  for (auto& line : lines) {
    if (is_group_header(line)) in_group = trimmed(line) == kDefaultGroup;
    if (in_group && key_of(line) == std::optional<std::string>(kSchemeMimeType) && is_our_value(line)) continue;
    kept.push_back(std::move(line));
  }
  return join_lines(kept);
}

namespace {

base::IoResult<std::string> read_text(const fs::path& file) {
  std::error_code error;
  // A file that is not there reads as empty text, so a first registration starts from nothing
  // instead of failing.
  if (!fs::exists(file, error)) return std::string();
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return std::unexpected(base::IoError::last_os_error("failed to read " + file.string()));
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
  // fread gives 0 both at the end of the file and on a failure; only ferror tells them apart, and
  // it must be asked before the file is closed.
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return base::io_error(base::IoErrorKind::Other, "failed to read " + file.string());
  return text;
}

// The file a link points to, so a linked mimeapps.list stays a link.
fs::path written_path(const fs::path& file) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(file, error))) {
    // The weak form also resolves a link whose target does not exist yet. If it fails, the path is
    // used as given.
    auto target = fs::weakly_canonical(file, error);
    if (!error) return target;
  }
  return file;
}

base::IoResult<void> write_in_folder(const fs::path& file, std::string_view content) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) {
    return std::unexpected(base::IoError::from_errno(error.value(), "failed to create " + file.parent_path().string()));
  }
  return base::write_file_durably(file, content, base::FileSecrecy::Ordinary);
}

base::IoResult<void> rewrite_mimeapps(const XdgFolders& folders, std::string (*change)(std::string_view)) {
  const fs::path file = written_path(folders.config_home / "mimeapps.list");
  auto old = read_text(file);
  if (!old) return std::unexpected(std::move(old.error()));
  const std::string updated = change(*old);
  // Besides sparing a write, this keeps unregistering from creating an empty mimeapps.list where
  // there was none.
  if (updated == *old) return {};
  return write_in_folder(file, updated);
}

base::IoResult<void> remove_if_there(const fs::path& file) {
  std::error_code error;
  // remove() gives false without an error when the file is already gone, which counts as success
  // here.
  if (!fs::remove(file, error) && error) {
    return std::unexpected(base::IoError::from_errno(error.value(), "failed to remove " + file.string()));
  }
  return {};
}

}  // namespace

namespace {

// Whether the first entry of our name in the system's folders, the one
// desktops find when the user's folders have none, runs `executable`.
bool installed_entry_runs(const XdgFolders& folders, const fs::path& executable) {
  for (const auto& dir : folders.data_dirs) {
    const fs::path file = dir / "applications" / kDesktopFileName;
    std::error_code error;
    // Only the first folder that has the file decides. If that entry cannot be read or runs
    // something else, later folders are not tried.
    if (!fs::exists(file, error)) continue;
    auto text = read_text(file);
    if (!text) return false;
    auto program = entry_program(*text);
    if (!program) return false;
    // Both paths are resolved before they are compared, so an entry that names the program through
    // a link still matches.
    const auto runs = fs::weakly_canonical(*program, error);
    if (error) return false;
    const auto running = fs::weakly_canonical(executable, error);
    return !error && runs == running;
  }
  return false;
}

// Touches the user's data folder only, never the system's. It stops at the first failure, and a
// later call can finish the work since missing files are no error.
base::IoResult<void> remove_our_files(const XdgFolders& folders) {
  for (const fs::path& file :
       {folders.data_home / "applications" / kDesktopFileName,
        folders.data_home / "applications" / kFormerDesktopFileName, folders.data_home / kIconFile}) {
    if (auto removed = remove_if_there(file); !removed) return removed;
  }
  return {};
}

}  // namespace

// The entry's text is made before anything is written, so a path that cannot be put in an entry
// fails with the user's files untouched. mimeapps.list comes last, so the default never names an
// entry that is not yet in place.
base::IoResult<void> register_diz_protocol(const XdgFolders& folders, const fs::path& executable) {
  auto entry = desktop_entry(executable);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (installed_entry_runs(folders, executable)) {
    // An entry of ours in the user's folders would hide the installation's.
    if (auto removed = remove_our_files(folders); !removed) return removed;
    return rewrite_mimeapps(folders, &with_our_default);
  }
  // The icon first: an entry that names it finds it in place.
  if (auto written = write_in_folder(folders.data_home / kIconFile, icon::png()); !written) return written;
  const fs::path applications = folders.data_home / "applications";
  if (auto written = write_in_folder(applications / kDesktopFileName, *entry); !written) return written;
  // The former name goes only once the new entry is written, so a failed write leaves the old one
  // usable.
  if (auto removed = remove_if_there(applications / kFormerDesktopFileName); !removed) return removed;
  return rewrite_mimeapps(folders, &with_our_default);
}

base::IoResult<void> unregister_diz_protocol(const XdgFolders& folders) {
  // The reverse of registering: the default goes first, so a failure on the way does not leave it
  // naming an entry that was just removed.
  auto rewritten = rewrite_mimeapps(folders, &without_our_default);
  if (!rewritten) return rewritten;
  return remove_our_files(folders);
}

base::IoResult<fs::path> current_executable() {
  auto path = base::process::own_executable();
  if (!path) return path;
  // A link starts the program the way the user does, through its launcher.
  if (path->filename() == launcher::kProgramName) {
    fs::path started_by = path->parent_path() / launcher::kLauncherName;
    // Without a launcher this user may run beside the program, the program's own path is used.
    if (::access(started_by.c_str(), X_OK) == 0) return started_by;
  }
  return path;
}

base::IoResult<void> register_running_program() {
  auto folders = XdgFolders::from_environment();
  if (!folders) return std::unexpected(std::move(folders.error()));
  auto executable = current_executable();
  if (!executable) return std::unexpected(std::move(executable.error()));
  return register_diz_protocol(*folders, *executable);
}

base::IoResult<void> install_diz_protocol_task() {
  auto done = register_running_program();
  // Logged here because the background callers throw the result away.
  if (!done) base::log_error(kLogTarget, "Failed to install diz deep link: {}", done.error().describe());
  return done;
}

base::IoResult<void> uninstall_diz_protocol_task() {
  // The inner function gathers both ways to fail into one result, so there is a single place that
  // logs.
  auto done = [&]() -> base::IoResult<void> {
    auto folders = XdgFolders::from_environment();
    if (!folders) return std::unexpected(std::move(folders.error()));
    return unregister_diz_protocol(*folders);
  }();
  if (!done) base::log_error(kLogTarget, "Failed to uninstall diz deep link: {}", done.error().describe());
  return done;
}

namespace {

// One worker: registrations and imports run in the order they were asked for.
base::tasks::ThreadPool& background() {
  static base::tasks::ThreadPool pool(1);
  return pool;
}

// The count covers queued work as well as the piece now running. Once set, "stopped" stays set for
// the rest of the process.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
  bool stopped = false;
};
Running& running() {
  static Running work;
  return work;
}

template <class F>
void spawn(F work) {
  // Queued under the lock, so whatever passes the check is drained by the stop.
  std::lock_guard lock(running().mutex);
  if (running().stopped) {
    base::log_info(kLogTarget, "the program is stopping: background work not started");
    return;
  }
  // Counted before it is submitted, so wait_for_background_work() cannot see zero while the work
  // is still queued.
  ++running().count;
  (void)background().submit([work = std::move(work)]() mutable {
    work();
    std::lock_guard lock(running().mutex);
    --running().count;
    running().ended.notify_all();
  });
}

std::mutex importer_mutex;
TemplateImporter importer;

}  // namespace

void spawn_install_diz_protocol() {
  spawn([] { (void)install_diz_protocol_task(); });
}

void spawn_uninstall_diz_protocol() {
  spawn([] { (void)uninstall_diz_protocol_task(); });
}

// Must not be called from background work: that piece is itself counted until it returns, so the
// wait would never end. Other threads may add work meanwhile, and the wait then covers that too.
void wait_for_background_work() {
  std::unique_lock lock(running().mutex);
  running().ended.wait(lock, [] { return running().count == 0; });
}

void stop_background_work() {
  {
    // The lock is let go before the drain, because each piece of work takes the same mutex to
    // count itself down; holding it here would block both sides for good.
    std::lock_guard lock(running().mutex);
    running().stopped = true;
  }
  background().shutdown(base::tasks::ShutdownMode::Drain);
}

void set_template_importer(TemplateImporter new_importer) {
  std::lock_guard lock(importer_mutex);
  importer = std::move(new_importer);
}

void spawn_template_import(std::vector<fs::path> paths) {
  if (paths.empty()) return;
  spawn([paths = std::move(paths)] { import_templates_task(paths); });
}

void import_templates_task(const std::vector<fs::path>& paths) {
  TemplateImporter import;
  {
    // Copied so that the import runs without the lock and set_template_importer() does not have to
    // wait for it. A replaced importer takes effect from the next import.
    std::lock_guard lock(importer_mutex);
    import = importer;
  }
  if (!import) {
    base::log_error(kLogTarget, "template files cannot be imported in this build: {} file(s) left alone", paths.size());
    return;
  }
  if (auto json = import(paths)) emit("templates-imported", *json);
  // Raised after each import that ran, even if it gave nothing to announce; a call without an
  // importer has returned before this.
  non_toasted_import_count().fetch_add(1);
}

}  // namespace quelb::deep_link_support
