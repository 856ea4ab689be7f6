#pragma once
// THE WIRE PROTOCOL between the front end and the back end. The front end's
// command client implements its side from this comment; keep the two in step.
//
// Transport
//   One origin, http://127.0.0.1:<port>, on an ephemeral port chosen at start.
//   Every request must carry the Host header "127.0.0.1:<port>" exactly, and
//   may only use GET or HEAD (405 otherwise). A request with an Origin header
//   other than "http://127.0.0.1:<port>" is refused. Refused requests get 403.
//   No CORS headers are ever sent, and no cookie is ever set: browsers send a
//   cookie of 127.0.0.1 to every port of it, so a cookie would reach any other
//   local server the user's browser visits.
//
// Authentication
//   A secret of 256 random bits is made at every start. The program opens, or
//   prints for a browser,
//     GET /auth?token=<the secret as 64 lower-case hex digits>
//   which answers 303 to the start page with the secret in the fragment,
//     Location: <start page>#token=<token>
//   (a wrong or missing token gets 403). A fragment never goes to a server:
//   the page takes the secret, keeps it in its sessionStorage, which belongs
//   to this exact origin and to the tab, and removes it from the address.
//   Nothing sends the secret again. Once the program has ended, anyone may
//   listen on its port, and the page cannot tell who does: so on each
//   WebSocket both sides prove that they hold the secret, the program first,
//   each proof good for that connection alone (see "Signing in" below). The
//   front end's own files are served without a credential: nothing in them is
//   secret; everything else goes over a signed-in WebSocket.
//
// Resources
//   /auth            the sign-in above
//   /ipc             the WebSocket below
//   anything else    the front end's assets ("/" is its page)
//
// Connections
//   Plain HTTP connections have a small budget of their own and a few seconds
//   to send each request's header; when the budget is spent, the connection
//   that has waited longest for its next request is closed to make room.
//   Connections opened by the user the program runs as (the kernel names the
//   owner of the connecting socket) have a budget of their own, which other
//   users' connections never touch. A WebSocket counts there too until it has
//   signed in; signed-in WebSockets are counted apart, so connections that
//   never sign in cannot keep the page out.
//
// The WebSocket (/ipc)
//   The upgrade request needs the Origin header "http://127.0.0.1:<port>"
//   exactly, and offers the subprotocols "quelb" and "quelb-hello.<c>", where
//   <c> is the page's nonce: 32 fresh random bytes as 64 lower-case hex
//   digits. The server answers with the subprotocol "quelb". Several
//   connections may be open at once. Each message is one UTF-8 text frame
//   holding one JSON object with a string member "type"; members may come in
//   any order and unknown members are ignored. A message may be up to 16 MiB;
//   a bigger one closes the connection with status 1009. A binary frame
//   closes it with 1003.
//
//   Signing in. The server's first message is
//     {"type":"hello","nonce":"<s>","proof":"<p>"}
//   with a nonce <s> of its own, made like the page's, and
//     <p> = HMAC-SHA-256(secret, "quelb program\n<c>\n<s>")
//   as 64 lower-case hex digits, the secret being the 32 bytes its hex
//   spells. The page goes on only if <p> is right; then its first message is
//     {"type":"sign-in","proof":"<q>","startup":true}
//   with <q> = HMAC-SHA-256(secret, "quelb page\n<c>\n<s>"), compared in
//   constant time; "startup" asks for the start-up script. Anything else
//   first, or a wrong proof, closes the connection with 1008. Before the
//   sign-in a message may be 4 KiB at most (1009 beyond), and a connection
//   that has not signed in within the header time-out is closed. A
//   connection beyond the cap of WebSockets is closed with 1013 once it has
//   signed in. A signed-in connection is answered
//     {"type":"signed-in","startup":"<script>"}
//   where <script> is the program's start-up information script, the text
//   that "/global-info.js" of its own URL scheme answers (left out when not
//   asked for or when there is none). The messages below follow.
//   Whoever listens on the port in the program's stead learns <c> and nothing
//   else: without the secret it cannot make <p>, and the page sends it no <q>.
//
//   From the front end:
//     {"type":"invoke","id":<n>,"command":"<name>","args":{…}}
//         Calls a command; "args" defaults to {}. <n> is a whole number from
//         0 to 2^53-1, chosen by the front end to match the answer.
//     {"type":"listen","id":<n>,"event":"<name>"}
//         Subscribes this connection to an event; acknowledged below. Events
//         emitted after the acknowledgement are delivered.
//     {"type":"unlisten","event":"<name>"}
//         Ends the subscription; no answer.
//     {"type":"emit","event":"<name>","payload":<any JSON>}
//         Sends an event to the back end's listeners and to every connection
//         subscribed to the name, this one included; "payload" defaults to
//         null, and nests no deeper than any JSON the program reads: 127
//         levels, as command arguments. A deeper one goes nowhere; its sender
//         is answered {"type":"error","message":"payload: recursion limit
//         exceeded at …"}. No answer otherwise. A streamed command is
//         cancelled by emitting "<channel>:cancel".
//
//   From the back end:
//     {"type":"ok","id":<n>,"value":<result>}
//     {"type":"err","id":<n>,"error":<rejection>}
//         The answer to invoke <n>. The rejection is a JSON string (an unknown
//         command: "Command <name> not found"; bad arguments:
//         "invalid args `<key>` for command `<name>`: <reason>") or a
//         CommandError object ({"type":"Unrecoverable",…}, see
//         app/commands/command_error.hpp). An "err" also answers a listen with
//         an invalid event name, or an invoke/listen the back end could not
//         read but whose id it found.
//     {"type":"listening","id":<n>,"event":"<name>"}
//         The acknowledgement of listen <n>.
//     {"type":"event","event":"<name>","payload":<any JSON>}
//     [<event>,<event>,…]
//         Events that come close together: the first event after a quiet
//         spell goes at once, and those that follow within a few milliseconds
//         go together as one JSON array of event messages, in order, once
//         the moment is over (or sooner, before any other message, which
//         never overtakes them). A backup reports thousands of files a
//         second, and every message costs the page a task of its own.
//     {"type":"error","message":"<text>"}
//         A message that could not be read and has no id to answer.
//
//   The program's choosers, in a browser tab (without a window the program
//   has no dialogs of its own; the page shows them):
//     {"type":"dialogs"}
//         This connection shows choosers: every chooser open now is sent to
//         it at once, and every one opened later. No answer.
//     {"type":"dialog-list","id":<n>,"dialog":<d>,"folder":"<absolute path>"}
//         The entries of a folder, for chooser <d> while it is open on this
//         connection. Answered "ok" with
//           {"folder":"<path>","parent":"<path>"|null,"truncated":<bool>,
//            "entries":[{"name":"<name>","kind":"folder"|"file"|"link"|"other"},…]}
//         (a link is never followed: opening one lists its path on purpose),
//         or "err" with one of the codes below.
//     {"type":"dialog-answer","id":<n>,"dialog":<d>,"paths":[<absolute path>,…]|null}
//         The user's choice for chooser <d>; null cancels. The first answer
//         that holds wins: "ok" null, and every connection showing the
//         chooser hears "dialog-closed". A choice that does not fit the
//         chooser (a missing folder, a folder where a file is asked for, …)
//         is answered "err" with a code, and the chooser stays open.
//   and from the back end:
//     {"type":"dialog","dialog":<d>,"kind":"<kind>","title":"<text>",
//      "folder":"<start folder>","name":"<file name>","home":"<home folder>",
//      "filters":[{"name":"<text>","patterns":["*.<extension>",…]},…]}
//         A chooser to show. <kind> is "pick_file", "pick_files",
//         "pick_folder", "pick_folders" or "save_file"; an empty title or
//         name means none.
//     {"type":"dialog-closed","dialog":<d>}
//         The chooser was answered, here or on another connection, or its
//         command gave up on it: close it.
//   A chooser whose every showing connection closes is answered as cancelled;
//   so is one asked for while no connection shows choosers. Error codes:
//   "closed" (no such chooser open here), "busy" (too many requests waiting),
//   "not-absolute", "not-found", "not-a-folder", "not-a-file",
//   "not-a-regular-file" (a FIFO, a device, …), "not-of-the-file-type" (a file
//   the chooser's filters leave out), "denied", "failed", "no-choice" (an
//   empty list), "one-only" (several paths where one is asked for).
//
//   Ordering: the messages of one connection are taken in the order they
//   arrive; listen, unlisten, emit, and the channel registration of a
//   streamed command happen before the next message is read. Commands run on
//   the worker pool and answer in any order. An answer may be several
//   megabytes (the package list of a large collection is about 30 MB).
//
//   Event names are 1 to 256 bytes of letters, digits, "-", "/", ":" and "_".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelb::server {

inline constexpr std::string_view kIpcPath = "/ipc";
inline constexpr std::string_view kAuthPath = "/auth";
// The start-up script's path under the program's own URL scheme.
inline constexpr std::string_view kStartupScriptPath = "/global-info.js";
// The subprotocol every WebSocket of ours speaks, and the prefix of the one
// that carries the page's nonce.
inline constexpr std::string_view kSubprotocol = "quelb";
inline constexpr std::string_view kHelloSubprotocolPrefix = "quelb-hello.";
// A sign-in is a small message; before it, nothing bigger is read.
inline constexpr std::size_t kMaxSignInMessage = 4 * 1024;
// JavaScript's largest exact integer: ids beyond it would not round-trip.
inline constexpr std::uint64_t kMaxMessageId = (std::uint64_t{1} << 53) - 1;

// Whether `text` is a nonce or a proof: 64 lower-case hex digits.
bool is_hex_256(std::string_view text);

// Who makes a proof; neither side's proof stands for the other's.
enum class ProofRole { Program, Page };

// The proof of `role` for a connection's two nonces, made with the secret
// whose hex is `token`: 64 lower-case hex digits.
std::string session_proof(std::string_view token, ProofRole role, std::string_view client_nonce,
                          std::string_view server_nonce);

struct ClientMessage {
  enum class Kind { SignIn, Invoke, Listen, Unlisten, Emit, ShowDialogs, ListFolder, AnswerDialog };
  Kind kind;
  std::uint64_t id = 0;                           // Invoke, Listen, ListFolder, AnswerDialog
  std::string command;                            // Invoke
  std::string_view args;                          // Invoke: JSON text, a view into the message
  std::string event;                              // Listen, Unlisten, Emit
  std::string_view payload;                       // Emit: JSON text, a view into the message
  std::uint64_t dialog = 0;                       // ListFolder, AnswerDialog
  std::string folder;                             // ListFolder
  std::optional<std::vector<std::string>> paths;  // AnswerDialog: nullopt cancels
  std::string proof;                              // SignIn
  bool startup = false;                           // SignIn
};

struct ProtocolError {
  std::optional<std::uint64_t> id;  // when the message had a readable id
  std::string message;
};

// Reads one message from the front end. The views point into `text`. An
// emitted payload is read whole, so that one nested deeper than the JSON
// reader takes is refused here, before anything hands it on.
std::expected<ClientMessage, ProtocolError> parse_client_message(std::string_view text);

// The back end's messages. `value`, `error` and `payload` are JSON texts and
// are written as they are.
std::string hello_message(std::string_view nonce, std::string_view proof);
std::string signed_in_message(const std::optional<std::string>& startup_script);
std::string ok_message(std::uint64_t id, std::string_view value);
// `text` as a JSON string, for the error of err_message.
std::string json_quoted(std::string_view text);
std::string err_message(std::uint64_t id, std::string_view error);
std::string listening_message(std::uint64_t id, std::string_view event);
std::string event_message(std::string_view event, std::string_view payload);
std::string error_message(std::string_view text);
// `fields` is the rest of the object after its type, starting with a comma.
std::string dialog_message(std::uint64_t dialog, std::string_view fields);
std::string dialog_closed_message(std::uint64_t dialog);

// Event messages gathered for one frame: none, one as it is, or several as
// the JSON array of them.
class EventBatch {
 public:
  void add(std::string_view event_message);
  bool empty() const { return count_ == 0; }
  std::size_t size_bytes() const { return text_.size(); }
  // The frame of the events added since the last take, and empties the batch.
  std::string take();

 private:
  std::string text_;
  std::size_t count_ = 0;
};

}  // namespace quelb::server
