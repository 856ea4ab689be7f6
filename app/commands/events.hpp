#pragma once
// The event hub: named events with JSON payloads between the back end and
// every front-end connection. Back-end code listens here (a streamed command's
// cancel event, for one); the transport installs a forwarder that hands each
// event to the connections that listen for its name. An event emitted by a
// front end reaches the back-end listeners and, through the forwarder, every
// subscribed connection, its sender included.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quelb::commands {

inline constexpr std::size_t kMaxEventNameLength = 256;

// Letters, digits, "-", "/", ":" and "_", 1 to kMaxEventNameLength bytes.
bool is_valid_event_name(std::string_view name);

class EventHub {
 public:
  using Listener = std::function<void(std::string_view payload_json)>;
  using ListenerId = std::uint64_t;
  using Forwarder = std::function<void(std::string_view event, std::string_view payload_json)>;

  // Calls every back-end listener of `event` on this thread, then the
  // forwarder. Fails, sending nothing, when the name is not valid.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json);

  // A listener may unlisten itself (or others) while it runs.
  ListenerId listen(std::string event, Listener listener);
  void unlisten(ListenerId id);

  // nullptr removes it.
  void set_forwarder(Forwarder forwarder);

  // Back-end listeners of `event`.
  std::size_t listener_count(std::string_view event) const;

 private:
  struct Entry {
    ListenerId id;
    std::string event;
    std::shared_ptr<Listener> listener;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> listeners_;
  ListenerId next_id_ = 1;
  std::shared_ptr<Forwarder> forwarder_;
};

}  // namespace quelb::commands
