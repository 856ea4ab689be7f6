#include "core/url/url.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include "base/unicode.hpp"
#include "core/url/percent_encoding.hpp"

namespace brumo_vpm::url {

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
    case ParseErrorKind::SetHostOnCannotBeABaseUrl:
      return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case ParseErrorKind::Overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

namespace {

// Offsets inside a serialisation are 32-bit elsewhere in the program's
// ecosystem; longer URLs are refused rather than truncated.
constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_ascii_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_ascii_case(s, ".%2e") || equals_ignore_ascii_case(s, "%2e.") ||
         equals_ignore_ascii_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

void append_code_point(std::string& out, char32_t c) { base::unicode::append_utf8(out, c); }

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
    const auto cp = base::unicode::decode_utf8(clean, pos);
    // utf8_lossy left only well-formed UTF-8.
    decoded.push_back(cp->code_point);
    pos += cp->length;
  }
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

class UrlParser {
 public:
  UrlParser(const std::u32string& input, const Url* base) : input_(input), base_(base) {}

  std::expected<Url, ParseError> run();

 private:
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
  };

  char32_t at(std::size_t i) const { return i < input_.size() ? input_[i] : kEof; }
  // Whether the code points from `i` on begin with `c`.
  bool remaining_starts_with(std::size_t i, char32_t c) const { return at(i) == c; }
  bool starts_with_windows_drive_letter(std::size_t i) const {
    if (i + 1 >= input_.size() || !is_ascii_alpha(at(i)) || (at(i + 1) != ':' && at(i + 1) != '|')) {
      return false;
    }
    if (i + 2 == input_.size()) return true;
    const char32_t third = at(i + 2);
    return third == '/' || third == '\\' || third == '?' || third == '#';
  }
  bool special() const { return is_special_scheme(url_.scheme_); }

  void shorten_path() {
    if (url_.scheme_ == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  const std::u32string& input_;
  const Url* base_;
  Url url_;
  std::vector<std::string> path_;
};

std::expected<Url, ParseError> UrlParser::run() {
  const auto fail = [](ParseErrorKind kind) { return std::unexpected(ParseError{kind}); };
  State state = State::SchemeStart;
  std::u32string buffer;   // raw code points: scheme, authority, host, port, query
  std::string path_buffer;  // the current path segment, already encoded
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
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(pointer + 1, '/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          pointer = static_cast<std::size_t>(-1);  // start over from the first code point
        }
        break;

      case State::NoScheme:
        if (base_ == nullptr) return fail(ParseErrorKind::RelativeUrlWithoutBase);
        if (base_->opaque_path_ && c != '#') return fail(ParseErrorKind::RelativeUrlWithCannotBeABaseBase);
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
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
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
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t code_point : buffer) {
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_code_point(password_token_seen ? url_.password_ : url_.username_, code_point,
                              EncodeSet::Userinfo);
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
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(ParseErrorKind::EmptyHost);
          auto host = parse_host(to_utf8(buffer), special());
          if (!host) return fail(host.error());
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer;
          if (special() && buffer.empty()) return fail(ParseErrorKind::EmptyHost);
          auto host = parse_host(to_utf8(buffer), special());
          if (!host) return fail(host.error());
          url_.host_ = std::move(*host);
          buffer.clear();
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
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t digit : buffer) {
              port = port * 10 + (digit - '0');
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
        url_.host_ = Host{HostKind::Empty, ""};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          path_ = split_path(base_->path_);
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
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
        } else if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(path_buffer)) {
            shorten_path();
            if (!slash) path_.emplace_back();
          } else if (is_single_dot(path_buffer) && !slash) {
            path_.emplace_back();
          } else if (!is_single_dot(path_buffer)) {
            if (url_.scheme_ == "file" && path_.empty() && is_windows_drive_letter(path_buffer)) {
              path_buffer[1] = ':';
            }
            path_.push_back(std::move(path_buffer));
          }
          path_buffer.clear();
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          encode_code_point(path_buffer, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          encode_code_point(url_.path_, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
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

  if (!url_.opaque_path_) {
    url_.path_.clear();
    for (const auto& segment : path_) {
      url_.path_.push_back('/');
      url_.path_ += segment;
    }
  }
  url_.rebuild_href();
  if (url_.href_.size() > kMaxLength) return fail(ParseErrorKind::Overflow);
  return std::move(url_);
}

std::expected<Url, ParseError> Url::parse(std::string_view input) { return parse(input, nullptr); }

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  if (input.size() > kMaxLength) return std::unexpected(ParseError{ParseErrorKind::Overflow});
  const std::u32string code_points = preprocess(input);
  UrlParser parser(code_points, base);
  return parser.run();
}

void Url::rebuild_href() {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + path_.size() + 16 +
              (host_ ? host_->serialized.size() : 0) + (query_ ? query_->size() + 1 : 0) +
              (fragment_ ? fragment_->size() + 1 : 0));
  out += scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_->serialized;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without this the first empty segment would read back as an authority.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  href_ = std::move(out);
}

std::optional<std::string_view> Url::password() const {
  if (password_.empty()) return std::nullopt;
  return password_;
}

std::optional<std::string_view> Url::host_str() const {
  if (!host_) return std::nullopt;
  return std::string_view(host_->serialized);
}

std::optional<HostKind> Url::host_kind() const {
  if (!host_) return std::nullopt;
  return host_->kind;
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

Origin Url::origin() const {
  Origin origin;
  if (default_port(scheme_) && host_) {
    origin.tuple_ = true;
    origin.scheme_ = scheme_;
    origin.host_ = host_->serialized;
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
  return url.has_host() && !url.host_str()->empty() && url.scheme() != "file";
}

}  // namespace

bool Url::set_username(std::string_view username) {
  if (!can_carry_credentials(*this)) return false;
  username_ = percent_encode(username, EncodeSet::Userinfo);
  rebuild_href();
  return true;
}

bool Url::set_password(std::optional<std::string_view> password) {
  if (!can_carry_credentials(*this)) return false;
  password_ = password ? percent_encode(*password, EncodeSet::Userinfo) : std::string();
  rebuild_href();
  return true;
}

std::expected<void, ParseError> Url::set_host(std::optional<std::string_view> host) {
  if (opaque_path_) return std::unexpected(ParseError{ParseErrorKind::SetHostOnCannotBeABaseUrl});
  const bool special_scheme = is_special();
  if (!host) {
    if (special_scheme) return std::unexpected(ParseError{ParseErrorKind::EmptyHost});
    host_.reset();
    port_.reset();
    username_.clear();
    password_.clear();
    rebuild_href();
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
    if ((c == ':' && !brackets) || c == '/' || c == '?' || c == '#' || (special_scheme && c == '\\')) break;
  }
  text = text.substr(0, end);
  if (text.empty()) {
    if (special_scheme && scheme_ != "file") return std::unexpected(ParseError{ParseErrorKind::EmptyHost});
    host_ = Host{HostKind::Empty, ""};
    if (scheme_ != "file") {
      port_.reset();
      username_.clear();
      password_.clear();
    }
    rebuild_href();
    return {};
  }
  // Tabs and newlines are dropped from any URL text before parsing.
  std::string cleaned;
  for (char c : utf8_lossy(text)) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  auto parsed = parse_host(cleaned, special_scheme);
  if (!parsed) return std::unexpected(ParseError{parsed.error()});
  if (scheme_ == "file" && parsed->serialized == "localhost") parsed = Host{HostKind::Empty, ""};
  host_ = std::move(*parsed);
  if (host_->serialized.empty()) {
    port_.reset();
    username_.clear();
    password_.clear();
  }
  rebuild_href();
  return {};
}

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    strip_trailing_spaces_from_opaque_path();
  } else {
    query_ = percent_encode(utf8_lossy(*query), is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  rebuild_href();
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
    strip_trailing_spaces_from_opaque_path();
  } else {
    fragment_ = percent_encode(utf8_lossy(*fragment), EncodeSet::Fragment);
  }
  rebuild_href();
}

void Url::strip_trailing_spaces_from_opaque_path() {
  // Parsing trims trailing spaces from the input, so an opaque path may end in
  // spaces only while a query or fragment follows it.
  if (!opaque_path_ || query_ || fragment_) return;
  while (!path_.empty() && path_.back() == ' ') path_.pop_back();
}

}  // namespace brumo_vpm::url
