#pragma once
// The program's dialogs in a browser tab (app/server/): the dialog provider of
// a program without a window. A command that asks for a file or folder makes
// every signed-in connection that shows choosers (the page's "dialogs"
// message, protocol.hpp) open one of its own, served by this provider: the
// page asks for folder listings of the open chooser and sends the user's
// choice, and the command gets its answer as from a native dialog.
//
// Only the transport talks to it, and only for connections that showed the
// session's token; a listing is answered only for a chooser open on the
// asking connection. Listings and the checks of a choice run on the asking
// command's own thread, which waits for the answer anyway, so the server's
// thread never touches the disk and a chooser serves one request at a time.
//
// A chooser is answered once: the first choice that fits it (a folder for a
// folder chooser, a regular file of its file types for a file chooser, a
// regular file or a free name in a folder for a save: platform::check_choice)
// or a cancel. Every connection showing it then
// hears that it closed. When the last connection showing it goes away (tab
// closed, connection dropped), the command gets a cancel: it may hold the
// settings lock while it waits.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/folder_listing/folder_listing.hpp"
#include "app/platform/dialogs.hpp"

namespace quelb::server {

class PageDialogs final : public platform::Dialogs {
 public:
  using ViewerId = std::uint64_t;
  // Sends one frame to a connection; callable from any thread, a no-op once
  // the connection is gone.
  using Send = std::function<void(std::string frame)>;

  struct Options {
    std::filesystem::path home;  // where a chooser without a start folder opens
    folder_listing::Limits listing{};
    // Requests of one chooser waiting for its thread; more are refused "busy".
    std::size_t max_waiting = 16;
  };

  explicit PageDialogs(Options options);
  ~PageDialogs() override;

  // The transport's side, from its thread. A connection that shows choosers
  // is sent every open one at once. A request is answered later through the
  // connection's Send, or refused at once with the error code returned.
  void attach(ViewerId viewer, Send send);
  void detach(ViewerId viewer);
  std::optional<std::string_view> list(ViewerId viewer, std::uint64_t id, std::uint64_t dialog, std::string folder);
  std::optional<std::string_view> answer(ViewerId viewer, std::uint64_t id, std::uint64_t dialog,
                                         std::optional<std::vector<std::string>> paths);
  // Cancels every open chooser, and every one asked for from now on.
  void shut_down();

  std::optional<std::filesystem::path> pick_file(const platform::DialogRequest& request) override;
  std::vector<std::filesystem::path> pick_files(const platform::DialogRequest& request) override;
  std::optional<std::filesystem::path> pick_folder(const platform::DialogRequest& request) override;
  std::vector<std::filesystem::path> pick_folders(const platform::DialogRequest& request) override;
  std::optional<std::filesystem::path> save_file(const platform::DialogRequest& request) override;

 private:
  struct Request {
    ViewerId viewer;
    Send reply;
    std::uint64_t id;
    std::optional<std::string> folder;                             // a listing
    std::optional<std::optional<std::vector<std::string>>> paths;  // an answer; inner nullopt cancels
  };
  struct Open {
    platform::DialogKind kind;
    platform::DialogRequest request;
    std::string frame;  // the "dialog" message
    std::set<ViewerId> viewers;
    std::deque<Request> waiting;
    std::condition_variable wake;
  };

  std::vector<std::filesystem::path> ask(platform::DialogKind kind, const platform::DialogRequest& request);
  std::optional<std::string_view> enqueue(std::uint64_t dialog, Request request);
  // Answers a request of `dialog`'s thread; true when it closes the chooser,
  // with the chosen paths (none for a cancel) in `chosen`.
  bool serve(const Open& dialog, Request& request, std::vector<std::filesystem::path>& chosen);
  // Removes the chooser and tells whoever still shows it; the lock is held.
  void close(std::uint64_t number, Open& dialog, std::unique_lock<std::mutex>& lock);

  Options options_;
  std::mutex mutex_;
  std::map<ViewerId, Send> viewers_;
  std::map<std::uint64_t, std::shared_ptr<Open>> open_;
  std::uint64_t next_dialog_ = 1;
  bool shut_down_ = false;
};

}  // namespace quelb::server
