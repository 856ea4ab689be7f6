/*
 * Delivers named events to back-end listeners and then to one optional forwarder. One mutex guards
 * the listener list, the id counter and the forwarder, while emit copies what it needs under the
 * lock and makes its calls after releasing it.
 */
#include "app/commands/events.hpp"

#include <algorithm>

namespace quelb::commands {

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxEventNameLength) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::expected<void, std::string> EventHub::emit(std::string_view event, std::string_view payload_json) {
  if (!is_valid_event_name(event)) return std::unexpected("invalid event name");
  std::vector<std::shared_ptr<Listener>> targets;
  std::shared_ptr<Forwarder> forwarder;
  {
    // The copied shared pointers keep each function alive during the calls. A listener removed
    // meanwhile can therefore still be called once more by this emit, and one added meanwhile is
    // not called.
    std::lock_guard lock(mutex_);
    for (const auto& entry : listeners_) {
      if (entry.event == event) targets.push_back(entry.listener);
    }
    forwarder = forwarder_;
  }
  // Called without the lock, so a listener may listen or unlisten.
  for (const auto& listener : targets) (*listener)(payload_json);
  if (forwarder) (*forwarder)(event, payload_json);
  return {};
}

EventHub::ListenerId EventHub::listen(std::string event, Listener listener) {
  std::lock_guard lock(mutex_);
  const ListenerId id = next_id_++;
  // The same event may be listened to repeatedly; each call gets its own id and its own delivery.
  listeners_.push_back(Entry{id, std::move(event), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void EventHub::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Entry& entry) { return entry.id == id; });
}

std::size_t EventHub::listener_count(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(listeners_.begin(), listeners_.end(), [&](const Entry& entry) { return entry.event == event; }));
}

void EventHub::set_forwarder(Forwarder forwarder) {
  std::lock_guard lock(mutex_);
  // An empty function is stored as a null pointer, so emit needs to test only the pointer.
  forwarder_ = forwarder ? std::make_shared<Forwarder>(std::move(forwarder)) : nullptr;
}

}  // namespace quelb::commands
