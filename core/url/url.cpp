/*
 * Parses URL text into a single serialised string plus offsets into it, and edits such URLs
 * afterwards. Parsing without a base first tries a quick scan for plain http and https URLs;
 * anything it declines is cleaned up and run through a state machine that fills a set of separate
 * components. Those components are then joined into one string, and the offsets recorded at that
 * moment are what the accessors use to slice it. Setters go the opposite way first: they split the
 * URL into components, change one and lay everything out again. Since the string and offsets are
 * replaced together, they must always describe the same layout.
 */
#include "core/url/url.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include "base/unicode.hpp"
#include "core/url/percent_encoding.hpp"

namespace brumo_vpm::url {

// Returns views of string literals, so the result stays valid for the whole run. The switch has no
// default, which lets a compiler with that warning enabled point out a newly added kind; the last
// return covers values outside the enumeration.
std::string_view message(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::EmptyHost: return "empty host";
    case ParseErrorKind::IdnaError: return "invalid international domain name";
    case ParseErrorKind::InvalidPort: return "invalid port number";
    case ParseErrorKind::InvalidIpv4Address: return "invalid IPv4 address";
    case ParseErrorKind::InvalidIpv6Address: return "invalid IPv6 address";
    case ParseErrorKind::InvalidDomainCharacter: return "invalid domain character";
    case ParseErrorKind::RelativeUrlWithoutBase: return "relative URL without a base";
    case ParseErrorKind::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
    case ParseErrorKind::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case ParseErrorKind::Overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

// An empty result means the scheme has no known port. The parser uses this to drop a redundant
// port, and the origin code uses it to decide which schemes get a real origin.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The comparison is case-sensitive, so callers pass a scheme that is already lower-case, as the
// parser stores it. "file" counts as special here although default_port knows no port for it.
bool is_special_scheme(std::string_view scheme) {
  // Asked for every code point the parser reads, so the length goes first.
  switch (scheme.size()) {
    case 2: return scheme == "ws";
    case 3: return scheme == "wss" || scheme == "ftp";
    case 4: return scheme == "http" || scheme == "file";
    case 5: return scheme == "https";
    default: return false;
  }
}

namespace {

// Offsets inside a serialisation are 32-bit elsewhere in the program's
// ecosystem; longer URLs are refused rather than truncated.
constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

// Lies above the largest Unicode code point, 0x10FFFF, so it cannot collide with decoded input,
// and every ASCII class test below is false for it.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into huge values
    // where char is signed.
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Path segments are tested after encoding, where a dot the input wrote as an escape still stands
// as "%2e" or "%2E", so both spellings must count as a dot.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_ascii_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_ascii_case(s, ".%2e") || equals_ignore_ascii_case(s, "%2e.") ||
         equals_ignore_ascii_case(s, "%2e%2e");
}

// Accepts both "C:" and "C|". The path state rewrites the second form to the first, which is the
// only one the normalised test below accepts.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

void append_code_point(std::string& out, char32_t c) { base::unicode::append_utf8(out, c); }

// Code points below 0x80 are a single UTF-8 byte and need no temporary string. Others are turned
// into UTF-8 first and escaped byte by byte: U+00E9 becomes the bytes C3 A9 and so "%C3%A9".
void encode_code_point(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80) {
    const char byte = static_cast<char>(c);
    percent_encode_append(out, std::string_view(&byte, 1), set);
    return;
  }
  std::string utf8;
  append_code_point(utf8, c);
  percent_encode_append(out, utf8, set);
}

std::string to_utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_code_point(out, c);
  return out;
}

// Lossy decoding, then the standard's clean-up: leading and trailing C0
// controls and spaces go, and so do tabs and newlines anywhere.
std::u32string preprocess(std::string_view input) {
  std::u32string decoded;
  decoded.reserve(input.size());
  const std::string clean = utf8_lossy(input);
  std::size_t pos = 0;
  while (pos < clean.size()) {
    // Dereferencing the result without a check relies on the lossy pass above. Feeding raw input
    // to this loop would break that assumption.
    const auto cp = base::unicode::decode_utf8(clean, pos);
    // utf8_lossy left only well-formed UTF-8.
    decoded.push_back(cp->code_point);
    pos += cp->length;
  }
  // Tabs and newlines are themselves at or below 0x20, so this trim takes them along with spaces
  // at both ends. Removing the inner ones afterwards therefore cannot expose a new space at an
  // edge. Inner spaces stay.
  std::size_t begin = 0, end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The inverse of the join at the end of UrlParser::run. An empty path gives no segments, "/" gives
// one empty segment, and "/a/" gives "a" and an empty one, so a trailing slash survives the round
// trip. The first character is dropped unseen, so opaque paths must not be passed in.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  path.remove_prefix(1);  // the leading "/"
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.emplace_back(path.substr(start));
      return segments;
    }
    segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

// The components of a URL one by one: what the parser builds and what the
// setters change, before they are laid out as one serialisation.
struct UrlParts {
  // Held without the ':' that follows it; write_to adds every delimiter, and no field here stores
  // its own.
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  // True for URLs such as "mailto:a@b", whose path is one plain string and not a list of segments.
  bool opaque_path_ = false;
  // Unset and empty differ: an unset query writes nothing, an empty one writes a bare "?". The
  // fragment works the same way with "#".
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;

  // Copies every component out of the URL's string, so the parts stay usable while write_to
  // replaces that string. An absent password becomes an empty one, which write_to leaves out
  // again.
  static UrlParts of(const Url& url) {
    UrlParts parts;
    parts.scheme_ = std::string(url.scheme());
    parts.username_ = std::string(url.username());
    parts.password_ = std::string(url.password().value_or(""));
    if (url.has_host()) parts.host_ = Host{*url.host_kind(), std::string(*url.host_str())};
    parts.port_ = url.port();
    parts.path_ = std::string(url.path());
    parts.opaque_path_ = url.opaque_path_;
    if (auto query = url.query()) parts.query_ = std::string(*query);
    if (auto fragment = url.fragment()) parts.fragment_ = std::string(*fragment);
    return parts;
  }

  // Lays the components out into `url`; false (and `url` unchanged) when the
  // serialisation would not fit the 32-bit offsets.
  bool write_to(Url& url) const;
  // Does nothing while a query or fragment is still set, so callers must reset theirs before
  // calling it.
  void strip_trailing_spaces_from_opaque_path();
  // Port and credentials go with the host: a URL whose host is gone or
  // empty keeps neither.
  void drop_port_and_credentials();
};

bool UrlParts::write_to(Url& url) const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + path_.size() + 16 +
              (host_ ? host_->serialized.size() : 0) + (query_ ? query_->size() + 1 : 0) +
              (fragment_ ? fragment_->size() + 1 : 0));
  out += scheme_;
  const std::size_t scheme_end = out.size();
  out.push_back(':');
  // Without a host these three keep the same value, just after the ':'. The accessors check for a
  // host before using them.
  std::size_t username_end = out.size(), host_start = out.size(), host_end = out.size();
  if (host_) {
    out += "//";
    host_start = out.size();
    // A password alone still needs the credentials block, giving ":p@" with an empty username. The
    // ':' is written only for a non-empty password, and password() depends on that to tell "u@"
    // from "u:p@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      username_end = out.size();
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
      host_start = out.size();
    } else {
      username_end = out.size();
    }
    out += host_->serialized;
    host_end = out.size();
    if (port_) {
      // The port has no offset of its own. It sits between the host end and the path start, and
      // its number is stored separately in the URL.
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without this the first empty segment would read back as an authority.
    out += "/.";
  }
  // Taken after the "/." above, so path() returns "//x" for "foo:/.//x" and the marker never
  // becomes part of the path.
  const std::size_t path_start = out.size();
  out += path_;
  std::size_t query_start = Url::kAbsent, fragment_start = Url::kAbsent;
  if (query_) {
    query_start = out.size();
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    fragment_start = out.size();
    out.push_back('#');
    out += *fragment_;
  }
  // This must come before the first assignment to the URL: the offsets are narrowed to 32 bits
  // below, and the old value has to survive a refusal.
  if (out.size() > kMaxLength) return false;
  url.href_ = std::move(out);
  url.scheme_end_ = static_cast<std::uint32_t>(scheme_end);
  url.username_end_ = static_cast<std::uint32_t>(username_end);
  url.host_start_ = static_cast<std::uint32_t>(host_start);
  url.host_end_ = static_cast<std::uint32_t>(host_end);
  url.path_start_ = static_cast<std::uint32_t>(path_start);
  url.query_start_ = static_cast<std::uint32_t>(query_start);
  url.fragment_start_ = static_cast<std::uint32_t>(fragment_start);
  url.has_port_ = port_.has_value();
  url.port_ = port_.value_or(0);
  url.opaque_path_ = opaque_path_;
  url.host_kind_ = host_ ? static_cast<std::uint8_t>(host_->kind) : Url::kNoHost;
  return true;
}

void UrlParts::drop_port_and_credentials() {
  port_.reset();
  username_.clear();
  password_.clear();
}

void UrlParts::strip_trailing_spaces_from_opaque_path() {
  // Parsing trims trailing spaces from the input, so an opaque path may end in
  // spaces only while a query or fragment follows it.
  if (!opaque_path_ || query_ || fragment_) return;
  while (!path_.empty() && path_.back() == ' ') path_.pop_back();
}

// Holds the state of one parse. The results accumulate in url_ and path_, so an instance is good
// for a single call of run. The input is kept by reference and must outlive the parser, whereas
// the base is split into parts up front.
class UrlParser {
 public:
  UrlParser(const std::u32string& input, const Url* base)
      : input_(input),
        base_parts_(base ? std::optional<UrlParts>(UrlParts::of(*base)) : std::nullopt),
        base_(base_parts_ ? &*base_parts_ : nullptr) {}

  std::expected<Url, ParseError> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  char32_t at(std::size_t i) const { return i < input_.size() ? input_[i] : kEof; }
  // Whether the code points from `i` on begin with `c`.
  bool remaining_starts_with(std::size_t i, char32_t c) const { return at(i) == c; }
  bool starts_with_windows_drive_letter(std::size_t i) const {
    // The letter and colon must end the input or be followed by a delimiter: "C:" and "C|/x"
    // match, "C:x" does not.
    if (i + 1 >= input_.size() || !is_ascii_alpha(at(i)) || (at(i + 1) != ':' && at(i + 1) != '|')) {
      return false;
    }
    if (i + 2 == input_.size()) return true;
    const char32_t third = at(i + 2);
    return third == '/' || third == '\\' || third == '?' || third == '#';
  }
  bool special() const { return is_special_scheme(url_.scheme_); }

  void shorten_path() {
    // A file URL never climbs above its drive: with "C:" as the only segment, ".." leaves it in
    // place. On an empty path the call has no effect, so surplus ".." segments are ignored.
    if (url_.scheme_ == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
  }

  // "?" starts the query and "#" the fragment; false for any other code point.
  bool start_query_or_fragment(char32_t c, State& state) {
    if (c == '?') {
      // Assigning an empty string, and not just changing the state, discards a query copied from
      // the base and gives the query state something to append to.
      url_.query_ = "";
      state = State::Query;
      return true;
    }
    if (c == '#') {
      url_.fragment_ = "";
      state = State::Fragment;
      return true;
    }
    return false;
  }

  // The host written in `buffer` becomes the URL's, and the buffer is emptied;
  // the error when it is no host.
  std::optional<ParseErrorKind> take_host(std::u32string& buffer) {
    // The scheme must already be set, since it decides by which rules the host is read. On an
    // error the buffer is left as it was, and the callers abandon the parse.
    auto host = parse_host(to_utf8(buffer), special());
    if (!host) return host.error();
    url_.host_ = std::move(*host);
    buffer.clear();
    return std::nullopt;
  }

  // Needs a base. The states that call it are reached only after a check that one exists.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  const std::u32string& input_;
  std::optional<UrlParts> base_parts_;
  // Points into base_parts_ of this same object or is null. It is initialised from that member, so
  // base_parts_ must stay declared before it.
  const UrlParts* base_;
  UrlParts url_;
  // Segments of a non-opaque path without their slashes, joined into url_.path_ at the end of run.
  // An opaque path skips this and is appended to url_.path_ directly.
  std::vector<std::string> path_;
};

// Each pass hands one code point to the current state. A state that wants the next state to see
// the same code point decrements the pointer, which the loop then increments. At position 0 the
// unsigned decrement wraps to the largest value and the increment brings it back to 0, so this
// works on the first code point and on empty input too.
std::expected<Url, ParseError> UrlParser::run() {
  const auto fail = [](ParseErrorKind kind) { return std::unexpected(ParseError{kind}); };
  State state = State::SchemeStart;
  std::u32string buffer;    // raw code points: scheme, authority, host, port, query
  std::string path_buffer;  // the current path segment, already encoded
  // These flags span several code points: whether an '@' has already been consumed, whether a ':'
  // belongs to an IPv6 literal, and whether credentials now go to the password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // One position past the end is visited, as the end-of-input code point.
  for (std::size_t pointer = 0;; ++pointer) {
    const char32_t c = at(pointer);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url_.scheme_ = to_utf8(buffer);
          buffer.clear();
          // "file" is tested first because it is special too and would otherwise be sent to the
          // authority states.
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(pointer + 1, '/')) {
            state = State::PathOrAuthority;
            // Skips the '/' that was just looked at, so the next state sees what follows it: a
            // second '/' means an authority, anything else the first path segment.
            ++pointer;
          } else {
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // What looked like a scheme was not one. For "a/b" the '/' ends the attempt, the
          // collected "a" is thrown away and the text is read again as a relative reference.
          buffer.clear();
          state = State::NoScheme;
          pointer = static_cast<std::size_t>(-1);  // start over from the first code point
        }
        break;

      case State::NoScheme:
        if (base_ == nullptr) return fail(ParseErrorKind::RelativeUrlWithoutBase);
        if (base_->opaque_path_ && c != '#') return fail(ParseErrorKind::RelativeUrlWithCannotBeABaseBase);
        // An opaque base has no segments to resolve against, so only a fragment can be applied to
        // it. The '#' is consumed here, and the path and query are taken over unchanged.
        if (base_->opaque_path_) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(pointer + 1, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          path_ = split_path(base_->path_);
          url_.query_ = base_->query_;
          if (!start_query_or_fragment(c, state) && c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash keeps the base's authority but not its path. The segment list is still
          // empty here, so the new path starts at the root.
          copy_authority_from_base();
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with(pointer + 1, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turned out to belong to the credentials, so it is put back in escaped
          // form. In "a@b@h" the username is "a" after the first '@' and "a%40b" after the second,
          // and the host is "h".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t code_point : buffer) {
            // Only the first ':' separates username from password; later ones are part of the
            // password. The flag outlives this loop so that text before a further '@' still goes
            // to the password.
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_code_point(password_token_seen ? url_.password_ : url_.username_, code_point, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(ParseErrorKind::EmptyHost);
          pointer -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        // A colon within brackets is part of an IPv6 address such as "[::1]"; outside them it ends
        // the host and starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(ParseErrorKind::EmptyHost);
          if (auto error = take_host(buffer)) return fail(*error);
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer;
          if (special() && buffer.empty()) return fail(ParseErrorKind::EmptyHost);
          if (auto error = take_host(buffer)) return fail(*error);
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // A colon with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t digit : buffer) {
              port = port * 10 + (digit - '0');
              // Tested after each digit, so the value never exceeds 65535 * 10 + 9 and cannot
              // overflow, however many digits follow. Leading zeros are harmless.
              if (port > 65535) return fail(ParseErrorKind::InvalidPort);
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return fail(ParseErrorKind::InvalidPort);
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        // Set in advance so that a file URL has a host, even an empty one, whichever branch
        // follows. The branches below replace it with the base's host where that applies.
        url_.host_ = Host{HostKind::Empty, ""};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          path_ = split_path(base_->path_);
          url_.query_ = base_->query_;
          if (!start_query_or_fragment(c, state) && c != kEof) {
            url_.query_.reset();
            // A reference that brings its own drive letter replaces the whole base path; otherwise
            // only the last segment gives way, as for other schemes.
            if (!starts_with_windows_drive_letter(pointer)) {
              shorten_path();
            } else {
              path_.clear();
            }
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(pointer)) {
              const auto base_path = split_path(base_->path_);
              if (!base_path.empty() && is_normalized_windows_drive_letter(base_path[0])) {
                path_.push_back(base_path[0]);
              }
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          const std::string host_text = to_utf8(buffer);
          if (is_windows_drive_letter(host_text)) {
            // The drive letter is the start of the first path segment.
            path_buffer = host_text;
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host_ = Host{HostKind::Empty, ""};
            state = State::PathStart;
          } else {
            auto host = parse_host(host_text, true);
            if (!host) return fail(host.error());
            if (host->serialized == "localhost") host = Host{HostKind::Empty, ""};
            url_.host_ = std::move(*host);
            state = State::PathStart;
          }
          buffer.clear();
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (!start_query_or_fragment(c, state) && c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // The double dot is resolved before the segment is stored. In "/a/b/.." it removes "b",
          // and because no slash follows, an empty segment is added, giving "/a/". Without that
          // the result would lose its trailing slash.
          if (is_double_dot(path_buffer)) {
            shorten_path();
            if (!slash) path_.emplace_back();
          } else if (is_single_dot(path_buffer) && !slash) {
            path_.emplace_back();
          } else if (!is_single_dot(path_buffer)) {
            // Only the first segment of a file path can be a drive, so "C|" is rewritten to "C:"
            // there and left alone further in.
            if (url_.scheme_ == "file" && path_.empty() && is_windows_drive_letter(path_buffer)) {
              path_buffer[1] = ':';
            }
            path_.push_back(std::move(path_buffer));
          }
          // The buffer may have been moved from or may hold a dot segment, so it is cleared in
          // either case before the next segment begins.
          path_buffer.clear();
          start_query_or_fragment(c, state);
        } else {
          encode_code_point(path_buffer, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (!start_query_or_fragment(c, state) && c != kEof) {
          encode_code_point(url_.path_, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The query is collected raw and encoded in one go at its end. At '#' the fragment must
          // be created before the state changes, because the fragment state appends to it.
          const std::string raw = to_utf8(buffer);
          percent_encode_append(*url_.query_, raw, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) encode_code_point(*url_.fragment_, c, EncodeSet::Fragment);
        break;
    }
    // A state may have stepped back from the end to look at it again.
    if (pointer == input_.size()) break;
  }

  // Each segment gets a slash in front, so an empty list gives an empty path and a single empty
  // segment gives "/".
  if (!url_.opaque_path_) {
    url_.path_.clear();
    for (const auto& segment : path_) {
      url_.path_.push_back('/');
      url_.path_ += segment;
    }
  }
  Url url;
  if (!url_.write_to(url)) return fail(ParseErrorKind::Overflow);
  return url;
}

std::expected<Url, ParseError> Url::parse(std::string_view input) {
  // A miss here is not an error, only a text the quick scan does not handle; the full parser then
  // decides and supplies the error, if there is one.
  if (auto canonical = parse_canonical(input)) return std::move(*canonical);
  return parse(input, nullptr);
}

namespace {

bool is_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_lower_alnum(char c) { return is_lower_alpha(c) || (c >= '0' && c <= '9'); }

// Characters a special URL's path keeps as written, leaving out '%' (escapes),
// the backslash (a separator there) and everything the path encode set changes.
bool is_plain_path_char(char c) {
  if (is_lower_alnum(c) || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/': return true;
    default: return false;
  }
}

}  // namespace

// Accepts only text that the full parser would return unchanged, and gives no value in every
// doubtful case. Any new rewriting rule in the parser must also be excluded here, or the two
// routes would disagree. Ports, credentials, queries and fragments are left to the parser.
std::optional<Url> Url::parse_canonical(std::string_view input) {
  // Nothing of an over-long text is read; the parser refuses it by its length.
  if (input.size() > kMaxLength) return std::nullopt;
  std::size_t scheme_end;
  if (input.starts_with("https://")) {
    scheme_end = 5;
  } else if (input.starts_with("http://")) {
    scheme_end = 4;
  } else {
    return std::nullopt;
  }
  // The host: dot-separated labels of lower-case letters, digits and '-', none
  // empty, none punycode, the last starting with a letter so that the host is
  // not read as an IPv4 address. For such a domain the host parser changes
  // nothing.
  const std::size_t host_start = scheme_end + 3;
  std::size_t pos = host_start;
  std::size_t label_start = pos;
  for (;; ++pos) {
    const char c = pos < input.size() ? input[pos] : '\0';
    if (c == '.' || c == '/') {
      const std::string_view label = input.substr(label_start, pos - label_start);
      if (label.empty() || label.starts_with("xn--")) return std::nullopt;
      if (c == '/') {
        // Checked only for the label before the '/', that is the last one: "1.example" passes,
        // "a.1" goes to the parser.
        if (!is_lower_alpha(label.front())) return std::nullopt;
        break;
      }
      label_start = pos + 1;
    } else if (!is_lower_alnum(c) && c != '-') {
      return std::nullopt;  // also the end of the text: no path
    }
  }
  const std::size_t host_end = pos;
  // The path: plain characters, no "." or ".." segment (the parser would
  // resolve them).
  std::size_t segment_start = pos + 1;
  for (++pos;; ++pos) {
    if (pos == input.size() || input[pos] == '/') {
      // A segment ends at a slash or at the end of the text, so a closing ".." is caught as well.
      // Escaped dots need no test, as '%' is not a plain character.
      const std::string_view segment = input.substr(segment_start, pos - segment_start);
      if (segment == "." || segment == "..") return std::nullopt;
      if (pos == input.size()) break;
      segment_start = pos + 1;
    } else if (!is_plain_path_char(input[pos])) {
      return std::nullopt;
    }
  }
  Url url;
  url.href_ = std::string(input);
  url.scheme_end_ = static_cast<std::uint32_t>(scheme_end);
  url.username_end_ = static_cast<std::uint32_t>(host_start);
  url.host_start_ = static_cast<std::uint32_t>(host_start);
  url.host_end_ = static_cast<std::uint32_t>(host_end);
  url.path_start_ = static_cast<std::uint32_t>(host_end);
  url.host_kind_ = static_cast<std::uint8_t>(HostKind::Domain);
  return url;
}

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  // Refuses long input before it is decoded into 32-bit code points. Escaping can still make a
  // shorter input grow past the limit, so write_to checks the final length again.
  if (input.size() > kMaxLength) return std::unexpected(ParseError{ParseErrorKind::Overflow});
  const std::u32string code_points = preprocess(input);
  UrlParser parser(code_points, base);
  return parser.run();
}

// Views returned by the accessors point into href_, so a setter that rewrites the URL invalidates
// them. The 3 skips the "://" after the scheme.
std::string_view Url::username() const {
  if (!has_host()) return {};
  const std::uint32_t start = scheme_end_ + 3;
  return std::string_view(href_).substr(start, username_end_ - start);
}

std::optional<std::string_view> Url::password() const {
  // "user:password@": the '@' ends the credentials just before the host.
  if (!has_host() || host_start_ <= username_end_ + 1) return std::nullopt;
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::optional<std::string_view> Url::host_str() const {
  if (!has_host()) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::optional<HostKind> Url::host_kind() const {
  if (!has_host()) return std::nullopt;
  return static_cast<HostKind>(host_kind_);
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (has_port_) return port_;
  return default_port(scheme());
}

std::string_view Url::path() const {
  // The path ends at whichever comes first: the "?", else the "#", else the end of the string. A
  // fragment always follows the query in the layout, so this order of tests is enough.
  std::uint32_t end = query_start_ != kAbsent ? query_start_ : fragment_start_;
  if (end == kAbsent) end = static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (query_start_ == kAbsent) return std::nullopt;
  const std::uint32_t end = fragment_start_ != kAbsent ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  // Steps over the "?" and stops before the "#". A bare "?" gives an empty view, which is
  // different from no query.
  return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_start_ == kAbsent) return std::nullopt;
  return std::string_view(href_).substr(fragment_start_ + 1);
}

Origin Url::origin() const {
  Origin origin;
  // Only schemes with a known port and a host get a tuple origin, which is also why the port can
  // be dereferenced below. Others, "file" among them, keep the tuple flag unset and serialise as
  // "null".
  if (default_port(scheme()) && has_host()) {
    origin.tuple_ = true;
    origin.scheme_ = std::string(scheme());
    origin.host_ = std::string(*host_str());
    origin.port_ = *port_or_known_default();
  }
  return origin;
}

std::string Origin::ascii_serialization() const {
  if (!tuple_) return "null";
  std::string out = scheme_ + "://" + host_;
  if (default_port(scheme_) != port_) out += ":" + std::to_string(port_);
  return out;
}

namespace {

bool can_carry_credentials(const Url& url) {
  // The host check has to come first, since host_str() has no value to dereference without a host.
  return url.has_host() && !url.host_str()->empty() && url.scheme() != "file";
}

}  // namespace

// The setters change one component and lay the URL out again; a URL that grew
// past the offsets' range keeps its old value.
std::string Url::href_without_credentials() const {
  if (username().empty() && !password()) return href_;
  Url copy = *this;
  copy.set_username("");
  copy.set_password(std::nullopt);
  return copy.href_;
}

bool Url::set_username(std::string_view username) {
  if (!can_carry_credentials(*this)) return false;
  UrlParts parts = UrlParts::of(*this);
  parts.username_ = percent_encode(username, EncodeSet::Userinfo);
  parts.write_to(*this);
  return true;
}

bool Url::set_password(std::optional<std::string_view> password) {
  if (!can_carry_credentials(*this)) return false;
  UrlParts parts = UrlParts::of(*this);
  // No password and an empty password have the same result, because the layout writes the ':' only
  // in front of a non-empty one.
  parts.password_ = password ? percent_encode(*password, EncodeSet::Userinfo) : std::string();
  parts.write_to(*this);
  return true;
}

std::expected<void, ParseError> Url::set_host(std::optional<std::string_view> host) {
  // An opaque path has no place for an authority in front of it, so this is refused before
  // anything is examined.
  if (opaque_path_) return std::unexpected(ParseError{ParseErrorKind::SetHostOnCannotBeABaseUrl});
  const bool special_scheme = is_special();
  UrlParts parts = UrlParts::of(*this);
  if (!host) {
    // Special schemes cannot exist without a host; for others, removing it also removes the "//".
    if (special_scheme) return std::unexpected(ParseError{ParseErrorKind::EmptyHost});
    parts.host_.reset();
    parts.drop_port_and_credentials();
    parts.write_to(*this);
    return {};
  }
  // Cut at the first delimiter, as the host state of the parser would.
  std::string_view text = *host;
  bool brackets = false;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
    // "example.com:80/x" is cut to "example.com", and "[::1]:80" to "[::1]" because colons inside
    // brackets do not count. A port in the text is thus ignored, and the current one stays.
    if ((c == ':' && !brackets) || c == '/' || c == '?' || c == '#' || (special_scheme && c == '\\')) break;
  }
  text = text.substr(0, end);
  const bool file = parts.scheme_ == "file";
  if (text.empty()) {
    if (special_scheme && !file) return std::unexpected(ParseError{ParseErrorKind::EmptyHost});
    parts.host_ = Host{HostKind::Empty, ""};
    if (!file) parts.drop_port_and_credentials();
    parts.write_to(*this);
    return {};
  }
  // Tabs and newlines are dropped from any URL text before parsing.
  std::string cleaned;
  for (char c : utf8_lossy(text)) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  auto parsed = parse_host(cleaned, special_scheme);
  if (!parsed) return std::unexpected(ParseError{parsed.error()});
  if (file && parsed->serialized == "localhost") parsed = Host{HostKind::Empty, ""};
  parts.host_ = std::move(*parsed);
  // The host can also end up empty at this point, for instance when "localhost" is given for a
  // file URL, and port and credentials must then go as well.
  if (parts.host_->serialized.empty()) parts.drop_port_and_credentials();
  parts.write_to(*this);
  return {};
}

void Url::set_query(std::optional<std::string_view> query) {
  UrlParts parts = UrlParts::of(*this);
  if (!query) {
    // The reset has to precede the strip, which does nothing while a query is present. Without the
    // strip, an opaque path could end in spaces that parsing the serialisation again would trim
    // away.
    parts.query_.reset();
    parts.strip_trailing_spaces_from_opaque_path();
  } else {
    // The text is given without its leading "?", which write_to adds. An empty text therefore
    // leaves a bare "?" in the URL.
    parts.query_ = percent_encode(utf8_lossy(*query), is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  parts.write_to(*this);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  UrlParts parts = UrlParts::of(*this);
  if (!fragment) {
    parts.fragment_.reset();
    parts.strip_trailing_spaces_from_opaque_path();
  } else {
    // Fragments use one encode set for every scheme, unlike queries, where special schemes have
    // their own.
    parts.fragment_ = percent_encode(utf8_lossy(*fragment), EncodeSet::Fragment);
  }
  parts.write_to(*this);
}

}  // namespace brumo_vpm::url
