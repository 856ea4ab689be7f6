/*
 * Lets a thread of the program ask for files or folders through the connected pages. ask() sends a
 * chooser to every viewer and blocks; list() and answer() queue what the pages send, and the
 * asking thread takes it up in serve() until an answer is accepted, no viewer is left or
 * shut_down() is called. Folders are therefore read on the asking thread, which must not be the
 * one that delivers the pages' messages, or no answer could reach it. mutex_ guards viewers_,
 * open_ and each dialog's viewers and queue, and is let go while frames are sent and folders read.
 */
#include "app/server/page_dialogs.hpp"

#include <system_error>

#include "app/server/protocol.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "core/json/writer.hpp"

namespace quelb::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "QUELB::server::dialogs";

// The page gets text: a path that is not UTF-8 is sent as none.
std::string_view text_of(const fs::path& path) {
  const std::string& native = path.native();
  return base::unicode::is_valid_utf8(native) ? std::string_view(native) : std::string_view();
}

std::string dialog_fields(platform::DialogKind kind, const platform::DialogRequest& request, const fs::path& home) {
  brumo_vpm::json::Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_object();
  w.key("kind");
  w.string(platform::to_string(kind));
  w.key("title");
  w.string(base::unicode::is_valid_utf8(request.title) ? std::string_view(request.title) : "");
  w.key("folder");
  // A request without a start folder opens in the home folder.
  w.string(text_of(request.start_folder.empty() ? home : request.start_folder));
  w.key("name");
  w.string(base::unicode::is_valid_utf8(request.file_name) ? std::string_view(request.file_name) : "");
  w.key("home");
  w.string(text_of(home));
  w.key("filters");
  w.begin_array();
  for (const auto& filter : request.filters) {
    w.begin_object();
    w.key("name");
    w.string(filter.name);
    w.key("patterns");
    w.begin_array();
    for (const auto& pattern : filter.patterns) w.string(pattern);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  // The members after "type" and "dialog": the object without its braces.
  std::string object = w.take();
  // {"a":1} becomes ,"a":1 and so continues an object already begun. There is at least one member,
  // because "kind" is always written.
  return "," + object.substr(1, object.size() - 2);
}

// A path the page sent: absolute, and no NUL that would cut it short on its
// way to the system.
bool acceptable(std::string_view text) {
  return !text.empty() && text.front() == '/' && text.find('\0') == std::string_view::npos;
}

fs::path normal(const fs::path& path) { return base::paths::lexically_folder(path); }

std::string_view code_of(folder_listing::Failure failure) {
  switch (failure) {
    case folder_listing::Failure::NotFound: return "not-found";
    case folder_listing::Failure::NotAFolder: return "not-a-folder";
    case folder_listing::Failure::Denied: return "denied";
    case folder_listing::Failure::Other: break;
  }
  return "failed";
}

std::string listing_answer(std::uint64_t id, const std::string& text, folder_listing::Limits limits) {
  // Checked before the path is made normal or the disk is touched; the error goes back under the
  // request's id.
  if (!acceptable(text)) return err_message(id, json_quoted("not-absolute"));
  const fs::path folder = normal(fs::path(text));
  auto listing = folder_listing::list_folder(folder, limits);
  if (!listing) {
    base::log_debug(kLogTarget, "{}", listing.error().error.describe());
    return err_message(id, json_quoted(code_of(listing.error().failure)));
  }
  brumo_vpm::json::Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_object();
  w.key("folder");
  w.string(folder.native());
  w.key("parent");
  // The root has no folder above it, so its parent is null; for /srv/data the parent is /srv.
  if (folder == folder.root_path()) {
    w.null();
  } else {
    w.string(folder.parent_path().native());
  }
  w.key("truncated");
  w.boolean(listing->truncated);
  w.key("unnamed");
  w.integer(static_cast<std::uint64_t>(listing->unnamed));
  w.key("entries");
  w.begin_array();
  for (const auto& entry : listing->entries) {
    w.begin_object();
    w.key("name");
    w.string(entry.name);
    w.key("kind");
    w.string(folder_listing::to_string(entry.kind));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return ok_message(id, w.text());
}

// The page's paths made normal, or why they cannot be; the check of what
// they name is the one every dialog's answer gets (platform/dialogs.hpp).
std::optional<std::string_view> check_choice(platform::DialogKind kind, const platform::DialogRequest& request,
                                             const std::vector<std::string>& texts, std::vector<fs::path>& paths) {
  // One bad path refuses the whole choice. paths may then be partly filled, so the caller passes a
  // vector it can throw away.
  for (const auto& text : texts) {
    if (!acceptable(text)) return platform::to_string(platform::Refusal::NotAbsolute);
    paths.push_back(normal(fs::path(text)));
  }
  // Runs on the normal forms, which are also the paths that ask() returns.
  if (auto refused = platform::check_choice(kind, request, paths)) return platform::to_string(*refused);
  return std::nullopt;
}

}  // namespace

PageDialogs::PageDialogs(Options options) : options_(std::move(options)) {}

PageDialogs::~PageDialogs() { shut_down(); }

void PageDialogs::attach(ViewerId viewer, Send send) {
  std::vector<std::string> frames;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    viewers_[viewer] = send;
    // A page that connects while choosers are open is shown them too, and may answer them.
    for (auto& [number, dialog] : open_) {
      dialog->viewers.insert(viewer);
      frames.push_back(dialog->frame);
    }
  }
  // Sent after the lock is released, from copies, so that a callback does not run under mutex_.
  for (const auto& frame : frames) send(frame);
}

void PageDialogs::detach(ViewerId viewer) {
  std::lock_guard lock(mutex_);
  viewers_.erase(viewer);
  for (auto& [number, dialog] : open_) {
    // Only the last viewer's leaving wakes the asking thread. With two pages showing a chooser,
    // the first to go changes nothing, and the second lets ask() end as cancelled.
    if (dialog->viewers.erase(viewer) != 0 && dialog->viewers.empty()) dialog->wake.notify_all();
  }
}

std::optional<std::string_view> PageDialogs::list(ViewerId viewer, std::uint64_t id, std::uint64_t dialog,
                                                  std::string folder) {
  // A set folder marks this as a listing for serve(). The reply is left null here and filled in by
  // enqueue().
  return enqueue(dialog, Request{viewer, nullptr, id, std::move(folder), std::nullopt});
}

std::optional<std::string_view> PageDialogs::answer(ViewerId viewer, std::uint64_t id, std::uint64_t dialog,
                                                    std::optional<std::vector<std::string>> paths) {
  // paths without a value is the page cancelling; it is still an answer, and ends the chooser.
  return enqueue(dialog, Request{viewer, nullptr, id, std::nullopt, std::move(paths)});
}

std::optional<std::string_view> PageDialogs::enqueue(std::uint64_t dialog, Request request) {
  std::lock_guard lock(mutex_);
  auto open = open_.find(dialog);
  auto viewer = viewers_.find(request.viewer);
  // Only a connection the chooser is shown on may use it.
  if (open == open_.end() || viewer == viewers_.end() || !open->second->viewers.contains(request.viewer)) {
    return "closed";
  }
  // The limit is for each chooser, over all its viewers together. The request is dropped and the
  // page is told at once.
  if (open->second->waiting.size() >= options_.max_waiting) return "busy";
  // A copy of the viewer's callback, so the request can still be replied to after that viewer has
  // been detached.
  request.reply = viewer->second;
  open->second->waiting.push_back(std::move(request));
  open->second->wake.notify_all();
  return std::nullopt;
}

// Wakes the asking threads but does not wait for them to return. From here on ask() gives an empty
// result at once and attach() adds no viewer.
void PageDialogs::shut_down() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (auto& [number, dialog] : open_) dialog->wake.notify_all();
}

std::vector<fs::path> PageDialogs::ask(platform::DialogKind kind, const platform::DialogRequest& request) {
  std::unique_lock lock(mutex_);
  // Without this check the thread would put up a chooser that nobody sees.
  if (shut_down_ || viewers_.empty()) {
    base::log_warn(kLogTarget, "no page shows choosers; the {} dialog is answered as cancelled",
                   platform::to_string(kind));
    return {};
  }
  const std::uint64_t number = next_dialog_++;
  auto dialog = std::make_shared<Open>();
  dialog->kind = kind;
  dialog->request = request;
  dialog->frame = dialog_message(number, dialog_fields(kind, request, options_.home));
  std::vector<Send> sends;
  for (const auto& [viewer, send] : viewers_) {
    dialog->viewers.insert(viewer);
    sends.push_back(send);
  }
  // Entered before any frame goes out, since a page may answer as soon as it has one and enqueue()
  // must find the dialog. The viewers were gathered under the same lock, so a page that attaches
  // later gets the frame from attach() and not twice.
  open_.emplace(number, dialog);
  lock.unlock();
  for (const auto& send : sends) send(dialog->frame);
  lock.lock();

  std::vector<fs::path> chosen;
  for (;;) {
    // The condition is tested before sleeping, so a request that came while the frames were being
    // sent is not missed.
    dialog->wake.wait(lock, [&] { return !dialog->waiting.empty() || dialog->viewers.empty() || shut_down_; });
    // Shutting down wins over requests still queued, but the loss of the last viewer does not: an
    // answer sent just before the page went is still served.
    if (shut_down_ || dialog->waiting.empty()) {
      base::log_info(kLogTarget, "no page shows the {} dialog any more; answered as cancelled",
                     platform::to_string(kind));
      break;
    }
    Request next = std::move(dialog->waiting.front());
    dialog->waiting.pop_front();
    // Reading a slow folder must not hold up other choosers or the connections that want to queue
    // a request.
    lock.unlock();
    const bool done = serve(*dialog, next, chosen);
    lock.lock();
    if (done) break;
  }
  close(number, *dialog, lock);
  return chosen;
}

bool PageDialogs::serve(const Open& dialog, Request& request, std::vector<fs::path>& chosen) {
  if (request.folder) {
    request.reply(listing_answer(request.id, *request.folder, options_.listing));
    // A listing leaves the chooser open; ask() waits for the next request.
    return false;
  }
  const auto& paths = *request.paths;
  if (paths) {
    // Filled apart from chosen, so a refused choice leaves the result empty and the page can try
    // again.
    std::vector<fs::path> checked;
    if (auto wrong = check_choice(dialog.kind, dialog.request, *paths, checked)) {
      request.reply(err_message(request.id, json_quoted(*wrong)));
      return false;
    }
    chosen = std::move(checked);
  }
  // Reached by an accepted choice and by a cancel alike; after a cancel chosen is still empty.
  request.reply(ok_message(request.id, "null"));
  return true;
}

// Expects the lock held and returns with it held, but lets it go while sending. The dialog leaves
// open_ first, so requests from then on are refused as closed.
void PageDialogs::close(std::uint64_t number, Open& dialog, std::unique_lock<std::mutex>& lock) {
  open_.erase(number);
  std::vector<Send> sends;
  for (const auto viewer : dialog.viewers) {
    // A viewer with no callback in viewers_ any more is passed over.
    if (auto found = viewers_.find(viewer); found != viewers_.end()) sends.push_back(found->second);
  }
  std::deque<Request> left = std::move(dialog.waiting);
  dialog.waiting.clear();
  lock.unlock();
  const std::string closed = dialog_closed_message(number);
  for (const auto& send : sends) send(closed);
  // Requests that were queued behind the final answer each get a reply, so no page is left waiting
  // for one.
  for (auto& request : left) request.reply(err_message(request.id, json_quoted("closed")));
  lock.lock();
}

// The kind given here goes to the pages in the chooser's frame and to platform::check_choice(), so
// one ask() serves all five calls.
std::optional<fs::path> PageDialogs::pick_file(const platform::DialogRequest& request) {
  return first(ask(platform::DialogKind::PickFile, request));
}
std::vector<fs::path> PageDialogs::pick_files(const platform::DialogRequest& request) {
  // A cancelled chooser comes back as an empty vector.
  return ask(platform::DialogKind::PickFiles, request);
}
std::optional<fs::path> PageDialogs::pick_folder(const platform::DialogRequest& request) {
  return first(ask(platform::DialogKind::PickFolder, request));
}
std::vector<fs::path> PageDialogs::pick_folders(const platform::DialogRequest& request) {
  return ask(platform::DialogKind::PickFolders, request);
}
std::optional<fs::path> PageDialogs::save_file(const platform::DialogRequest& request) {
  return first(ask(platform::DialogKind::SaveFile, request));
}

}  // namespace quelb::server
