/*
 * Turns the JSON text of the page's messages into ClientMessage values and builds the frames the
 * program sends back. parse_client_message reads an object in one pass, gathering the members it
 * knows in whatever order they come, and only then checks that the type has what it needs. Invoke
 * arguments and event payloads stay as slices of the received text, so that text must outlive the
 * parsed message. The builders quote plain text but paste ready-made JSON in unchanged, which
 * leaves its validity to their callers. EventBatch joins event messages into one frame and is the
 * only part that keeps state between calls.
 */
#include "app/server/protocol.hpp"

#include <array>
#include <cstdint>
#include <span>

#include <boost/json/monotonic_resource.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace quelb::server {

namespace json = brumo_vpm::json;

namespace {

std::unexpected<ProtocolError> refuse(std::optional<std::uint64_t> id, std::string message) {
  return std::unexpected(ProtocolError{id, std::move(message)});
}

// A list of texts, or null.
json::Result<void> read_paths(json::Reader& r, std::optional<std::vector<std::string>>& out) {
  auto null = r.consume_null();
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) return {};
  auto& paths = out.emplace();
  if (auto begun = r.begin_array("a list of paths or null"); !begun) return begun;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto path = r.read_string("a path");
    if (!path) return std::unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
  }
}

// An emitted event goes on to every page that listens for it as it came, and
// to the program's own listeners: it must be JSON that the program's reader
// takes, nested no deeper than the reader's limit (what bounds command
// arguments too). Read with a reader of its own, so that its levels are
// counted from its top as an argument's are; kept in an arena that goes at
// once.
std::optional<std::string> refused_payload(std::string_view payload) {
  // Declared before the value so that it is destroyed after it: the value's storage lies in this
  // arena.
  boost::json::monotonic_resource arena;
  json::Reader reader(payload);
  auto value = reader.read_value(json::DuplicateKeys::LastInPlace, boost::json::storage_ptr(&arena));
  if (value) return std::nullopt;
  return fmt::format("payload: {}", value.error().message_with_position());
}

}  // namespace

// Upper-case digits fail, so one value has exactly one accepted spelling and texts can be compared
// byte for byte.
bool is_hex_256(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Both sides must build the same bytes: the role word, then each nonce as its hex text, not
// decoded, separated by single newlines. Only the token is decoded, to the 32 key bytes. A failure
// gives an empty string instead of 64 digits.
std::string session_proof(std::string_view token, ProofRole role, std::string_view client_nonce,
                          std::string_view server_nonce) {
  std::array<std::uint8_t, 32> secret{};
  // The token is the program's own; it cannot fail to decode.
  if (!base::from_hex_into(token, secret)) return {};
  const std::string text =
      fmt::format("quelb {}\n{}\n{}", role == ProofRole::Program ? "program" : "page", client_nonce, server_nonce);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(), &size) == nullptr) {
    // A fixed algorithm failing means a broken installation: no proof holds.
    base::log_error("QUELB::server", "OpenSSL's HMAC failed");
    return {};
  }
  // HMAC sets `size` to the digest's real length, 32 for SHA-256, while the buffer has room for
  // the largest digest. Only those 32 bytes become the 64 digits.
  return base::to_hex(std::span<const std::uint8_t>(digest.data(), size));
}

// A member given twice keeps its last value. A refusal carries the id only if the id was read
// before the error, so a page that wants its errors matched should send the id early.
std::expected<ClientMessage, ProtocolError> parse_client_message(std::string_view text) {
  json::Reader r(text);
  std::optional<std::string> type, command, event, folder, proof;
  std::optional<bool> startup;
  std::optional<std::uint64_t> id, dialog;
  std::optional<std::string_view> args, payload;
  std::optional<std::optional<std::vector<std::string>>> paths;  // present, and null or a list

  auto begun = r.begin_object("a message object");
  if (!begun) return refuse(std::nullopt, begun.error().to_string());
  for (;;) {
    auto key = r.next_key();
    if (!key) return refuse(id, key.error().to_string());
    if (!*key) break;
    const std::string_view name = **key;
    auto read_text = [&](std::optional<std::string>& out) -> json::Result<void> {
      auto value = r.read_string();
      if (!value) return std::unexpected(std::move(value.error()));
      out = std::move(*value);
      return {};
    };
    // Skips the value and keeps the stretch of `text` between the two offsets, so large arguments
    // are neither copied nor built into a tree here.
    auto read_slice = [&](std::optional<std::string_view>& out) -> json::Result<void> {
      const std::size_t start = r.offset();
      auto skipped = r.skip_value();
      if (!skipped) return skipped;
      out = text.substr(start, r.offset() - start);
      return {};
    };
    json::Result<void> done;
    if (name == "type") {
      done = read_text(type);
    } else if (name == "command") {
      done = read_text(command);
    } else if (name == "event") {
      done = read_text(event);
    } else if (name == "id") {
      auto value = r.read_u64("a message id");
      // The refusal carries no id, since a number this large could come back to the page rounded.
      // 9007199254740991 passes, 9007199254740992 does not.
      if (value && *value > kMaxMessageId) return refuse(std::nullopt, "message id beyond 2^53-1");
      if (value) id = *value;
      if (!value) done = std::unexpected(std::move(value.error()));
    } else if (name == "dialog") {
      auto value = r.read_u64("a chooser number");
      if (value) dialog = *value;
      if (!value) done = std::unexpected(std::move(value.error()));
    } else if (name == "folder") {
      done = read_text(folder);
    } else if (name == "paths") {
      // The emplace marks the member as present before it is read. Three cases stay apart: no
      // member (outer empty), null (inner empty, a cancel) and a list. It also drops the list of
      // an earlier duplicate.
      done = read_paths(r, paths.emplace());
    } else if (name == "args") {
      done = read_slice(args);
    } else if (name == "payload") {
      done = read_slice(payload);
      if (done) {
        // Runs as soon as the member is met, when the type may still be unknown, so a payload is
        // checked in messages of every type.
        if (auto refused = refused_payload(*payload)) return refuse(id, std::move(*refused));
      }
    } else if (name == "proof") {
      done = read_text(proof);
    } else if (name == "startup") {
      auto value = r.read_bool();
      if (value) startup = *value;
      if (!value) done = std::unexpected(std::move(value.error()));
    } else {
      // The value must still be consumed, or the reader would not stand at the next key.
      done = r.skip_value();
    }
    if (!done) return refuse(id, done.error().to_string());
  }
  if (auto finished = r.finish(); !finished) return refuse(id, finished.error().to_string());

  if (!type) return refuse(id, "message without \"type\"");
  ClientMessage message{};
  if (*type == "sign-in") {
    message.kind = ClientMessage::Kind::SignIn;
    if (!proof) return refuse(id, "sign-in message without \"proof\"");
    message.proof = std::move(*proof);
    message.startup = startup.value_or(false);
    return message;
  } else if (*type == "invoke") {
    message.kind = ClientMessage::Kind::Invoke;
  } else if (*type == "listen") {
    message.kind = ClientMessage::Kind::Listen;
  } else if (*type == "unlisten") {
    message.kind = ClientMessage::Kind::Unlisten;
  } else if (*type == "emit") {
    message.kind = ClientMessage::Kind::Emit;
  } else if (*type == "dialogs") {
    message.kind = ClientMessage::Kind::ShowDialogs;
    return message;
  } else if (*type == "dialog-list" || *type == "dialog-answer") {
    const bool list = *type == "dialog-list";
    message.kind = list ? ClientMessage::Kind::ListFolder : ClientMessage::Kind::AnswerDialog;
    if (!id) return refuse(std::nullopt, fmt::format("{} message without \"id\"", *type));
    message.id = *id;
    if (!dialog) return refuse(id, fmt::format("{} message without \"dialog\"", *type));
    message.dialog = *dialog;
    if (list) {
      if (!folder) return refuse(id, "dialog-list message without \"folder\"");
      message.folder = std::move(*folder);
    } else {
      if (!paths) return refuse(id, "dialog-answer message without \"paths\"");
      // Only the outer optional was checked. The inner one moves on as it is, so null reaches the
      // message as nullopt.
      message.paths = std::move(*paths);
    }
    return message;
  } else {
    return refuse(id, fmt::format("unknown message type {}", json::debug_quoted(*type)));
  }

  // Only invoke, listen, unlisten and emit get this far; the other types have returned. The first
  // two are answered by id and so must have one.
  const bool needs_id = message.kind == ClientMessage::Kind::Invoke || message.kind == ClientMessage::Kind::Listen;
  if (needs_id && !id) return refuse(std::nullopt, fmt::format("{} message without \"id\"", *type));
  if (message.kind == ClientMessage::Kind::Invoke) {
    if (!command) return refuse(id, "invoke message without \"command\"");
    message.command = std::move(*command);
    message.args = args.value_or("{}");
  } else {
    if (!event) return refuse(id, fmt::format("{} message without \"event\"", *type));
    message.event = std::move(*event);
    // The default is a literal with static storage, so the view stays valid although it does not
    // point into `text`. Listen and unlisten get a payload here too.
    message.payload = payload.value_or("null");
  }
  // Zero is also a valid id, so for unlisten and emit it does not tell whether one was sent.
  message.id = id.value_or(0);
  return message;
}

namespace {

// `head` must be an object left open right after a member's colon; the one closing brace is added
// here. With id 7 and the value null, ok_message gives {"type":"ok","id":7,"value":null}.
std::string framed(std::string_view head, std::string_view json_value) {
  std::string out;
  out.reserve(head.size() + json_value.size() + 1);
  out += head;
  out += json_value;
  out += '}';
  return out;
}

}  // namespace

std::string json_quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

std::string hello_message(std::string_view nonce, std::string_view proof) {
  std::string out = R"({"type":"hello","nonce":)";
  json::append_quoted(out, nonce);
  out += R"(,"proof":)";
  json::append_quoted(out, proof);
  out += '}';
  return out;
}

std::string signed_in_message(const std::optional<std::string>& startup_script) {
  std::string out = R"({"type":"signed-in")";
  if (startup_script) {
    out += R"(,"startup":)";
    json::append_quoted(out, *startup_script);
  }
  out += '}';
  return out;
}

std::string ok_message(std::uint64_t id, std::string_view value) {
  return framed(fmt::format(R"({{"type":"ok","id":{},"value":)", id), value);
}

std::string err_message(std::uint64_t id, std::string_view error) {
  return framed(fmt::format(R"({{"type":"err","id":{},"error":)", id), error);
}

std::string listening_message(std::uint64_t id, std::string_view event) {
  std::string out = fmt::format(R"({{"type":"listening","id":{},"event":)", id);
  json::append_quoted(out, event);
  out += '}';
  return out;
}

std::string event_message(std::string_view event, std::string_view payload) {
  std::string head = R"({"type":"event","event":)";
  json::append_quoted(head, event);
  head += R"(,"payload":)";
  return framed(head, payload);
}

// The text is kept as an array without its closing bracket, so size_bytes counts the opening
// bracket and the commas as well.
void EventBatch::add(std::string_view event_message) {
  text_ += count_ == 0 ? '[' : ',';
  text_ += event_message;
  ++count_;
}

// With one event A the text "[A" loses its bracket and goes out as A; with two, "[A,B" gains one
// and becomes [A,B]. An empty batch gives an empty string, which is no JSON message, so check
// empty() first.
std::string EventBatch::take() {
  std::string frame = std::move(text_);
  if (count_ == 1) {
    frame.erase(0, 1);
  } else if (count_ > 1) {
    frame += ']';
  }
  // A moved-from string has an unspecified value, and add appends, so it must be cleared before
  // the next event.
  text_.clear();
  count_ = 0;
  return frame;
}

// The object is left open after the number, which is why `fields` must bring its own leading
// comma. Empty `fields` still give a valid object.
std::string dialog_message(std::uint64_t dialog, std::string_view fields) {
  std::string out = fmt::format(R"({{"type":"dialog","dialog":{})", dialog);
  out += fields;
  out += '}';
  return out;
}

std::string dialog_closed_message(std::uint64_t dialog) {
  return fmt::format(R"({{"type":"dialog-closed","dialog":{}}})", dialog);
}

std::string error_message(std::string_view text) {
  std::string out = R"({"type":"error","message":)";
  json::append_quoted(out, text);
  out += '}';
  return out;
}

}  // namespace quelb::server
