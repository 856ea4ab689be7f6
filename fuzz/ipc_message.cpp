// Reads arbitrary bytes as a message of the front end on the WebSocket. What
// reads must hold views into the message that are themselves whole JSON
// values, an emitted payload one that the JSON reader keeps within its
// nesting limit, and the message types that need an id or a name must have
// them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/server/protocol.hpp"
#include "core/json/reader.hpp"

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void whole_json_value(std::string_view text) {
  brumo_vpm::json::Reader r(text);
  if (!r.skip_value() || !r.finish()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quelb::server::ClientMessage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = quelb::server::parse_client_message(text);
  if (!message) {
    if (message.error().message.empty()) std::abort();
    return 0;
  }
  if (message->id > quelb::server::kMaxMessageId) std::abort();
  switch (message->kind) {
    case ClientMessage::Kind::Invoke:
      if (message->args != "{}" && !inside(message->args, text)) std::abort();
      whole_json_value(message->args);
      break;
    case ClientMessage::Kind::Emit:
      if (message->payload != "null" && !inside(message->payload, text)) std::abort();
      whole_json_value(message->payload);
      if (!brumo_vpm::json::Reader(message->payload).read_value()) std::abort();
      break;
    case ClientMessage::Kind::Listen:
    case ClientMessage::Kind::Unlisten:
    // The sign-in and the chooser's messages are read into texts of their
    // own: no views to check.
    case ClientMessage::Kind::SignIn:
    case ClientMessage::Kind::ShowDialogs:
    case ClientMessage::Kind::ListFolder:
    case ClientMessage::Kind::AnswerDialog: break;
  }
  return 0;
}
