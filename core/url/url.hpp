#pragma once
// An absolute URL, parsed and serialised as the WHATWG URL Standard does.
//
// The serialisation (href) is the URL's identity: two URLs are equal when
// their serialisations are, and parsing a serialisation gives the same URL
// back.

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/host.hpp"
#include "core/url/parse_error.hpp"

namespace brumo_vpm::url {

class Url;
struct UrlParts;

// The (scheme, host, port) triple of http, https, ws, wss and ftp URLs. Every
// other URL has an opaque origin, which equals no origin, not even its own.
class Origin {
 public:
  bool is_tuple() const { return tuple_; }
  std::string_view scheme() const { return scheme_; }
  std::string_view host() const { return host_; }
  std::uint16_t port() const { return port_; }  // the default port when none is written
  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string ascii_serialization() const;

  friend bool operator==(const Origin& a, const Origin& b) {
    return a.tuple_ && b.tuple_ && a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
  }

 private:
  friend class Url;
  bool tuple_ = false;
  std::string scheme_;
  std::string host_;
  std::uint16_t port_ = 0;
};

// The default port of a special scheme ("http" → 80), or nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

class Url {
 public:
  // Parses an absolute URL. UTF-8 input; ill-formed sequences count as U+FFFD.
  // Tries parse_canonical first.
  static std::expected<Url, ParseError> parse(std::string_view input);
  // Parses `input` relative to `base` (which may be null for none), always
  // through the full parser.
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base);
  // The URL of a text that is already the serialisation of a plain http or
  // https URL (lower-case ASCII domain, no credentials, port, query, fragment,
  // escapes or dot segments, a path of characters kept as written), found
  // without running the parser; nullopt for any other text. Whatever it
  // accepts, the full parser gives the same URL.
  static std::optional<Url> parse_canonical(std::string_view input);
  // Parses `input` with this URL as its base.
  std::expected<Url, ParseError> join(std::string_view input) const { return parse(input, this); }

  const std::string& href() const { return href_; }
  std::string_view as_str() const { return href_; }

  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  bool is_special() const { return is_special_scheme(scheme()); }
  // A URL such as "mailto:x" or "data:,x" whose path is one opaque text.
  bool cannot_be_a_base() const { return opaque_path_; }

  std::string_view username() const;
  // nullopt when empty, as the serialisation cannot tell the two apart.
  std::optional<std::string_view> password() const;

  bool has_host() const { return host_kind_ != kNoHost; }
  std::optional<std::string_view> host_str() const;
  std::optional<HostKind> host_kind() const;
  std::optional<std::uint16_t> port() const {
    if (!has_port_) return std::nullopt;
    return port_;
  }
  std::optional<std::uint16_t> port_or_known_default() const;

  // The serialised path: "/a/b" for hierarchical URLs, the opaque text otherwise.
  std::string_view path() const;
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  Origin origin() const;

  // The serialisation with user name and password left out, for logs and
  // messages: credentials written into a repository URL must not reach them.
  std::string href_without_credentials() const;

  // Setters; each keeps the URL valid and its serialisation in step.
  // Username and password fail (and change nothing) when the URL cannot carry
  // credentials: no host, an empty host, or a file URL.
  bool set_username(std::string_view username);
  bool set_password(std::optional<std::string_view> password);
  // Text up to the first ':', '/', '?', '#' (and '\' for special schemes) is
  // taken as the new host; nullopt removes the host of a non-special URL.
  std::expected<void, ParseError> set_host(std::optional<std::string_view> host);
  // The text is the component itself (no "?" or "#" in front), percent-encoded as
  // the parser would; nullopt removes the component.
  void set_query(std::optional<std::string_view> query);
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }
  friend std::strong_ordering operator<=>(const Url& a, const Url& b) { return a.href_ <=> b.href_; }

 private:
  friend class UrlParser;
  friend struct UrlParts;
  // Only the parser makes URLs, so every Url holds a valid serialisation;
  // use std::optional<Url> for "no URL yet".
  Url() = default;

  static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;
  static constexpr std::uint8_t kNoHost = 0xFF;

  // The serialisation is the only text kept; the components are ranges of it.
  // With a host it reads scheme ":" "//" [username [":" password] "@"] host
  // [":" port] path ["?" query] ["#" fragment]; without one, scheme ":"
  // ["/."] path and the rest.
  std::string href_;
  std::uint32_t scheme_end_ = 0;    // the ':' after the scheme
  std::uint32_t username_end_ = 0;  // with a host: the end of the username
  std::uint32_t host_start_ = 0;    // with a host: just after "//" or "@"
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;
  std::uint32_t query_start_ = kAbsent;     // the '?'
  std::uint32_t fragment_start_ = kAbsent;  // the '#'
  std::uint16_t port_ = 0;
  bool has_port_ = false;
  bool opaque_path_ = false;
  std::uint8_t host_kind_ = kNoHost;  // a HostKind, or kNoHost
};

}  // namespace brumo_vpm::url

template <>
struct std::hash<brumo_vpm::url::Url> {
  std::size_t operator()(const brumo_vpm::url::Url& url) const noexcept { return std::hash<std::string>{}(url.href()); }
};
