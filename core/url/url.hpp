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
  static std::expected<Url, ParseError> parse(std::string_view input);
  // Parses `input` relative to `base` (which may be null for none).
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base);
  // Parses `input` with this URL as its base.
  std::expected<Url, ParseError> join(std::string_view input) const { return parse(input, this); }

  const std::string& href() const { return href_; }
  std::string_view as_str() const { return href_; }

  std::string_view scheme() const { return scheme_; }
  bool is_special() const { return is_special_scheme(scheme_); }
  // A URL such as "mailto:x" or "data:,x" whose path is one opaque text.
  bool cannot_be_a_base() const { return opaque_path_; }

  std::string_view username() const { return username_; }
  // nullopt when empty, as the serialisation cannot tell the two apart.
  std::optional<std::string_view> password() const;

  bool has_host() const { return host_.has_value(); }
  std::optional<std::string_view> host_str() const;
  std::optional<HostKind> host_kind() const;
  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_known_default() const;

  // The serialised path: "/a/b" for hierarchical URLs, the opaque text otherwise.
  std::string_view path() const { return path_; }
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  Origin origin() const;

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
  // Only the parser makes URLs, so every Url holds a valid serialisation;
  // use std::optional<Url> for "no URL yet".
  Url() = default;
  void rebuild_href();
  void strip_trailing_spaces_from_opaque_path();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace brumo_vpm::url

template <>
struct std::hash<brumo_vpm::url::Url> {
  std::size_t operator()(const brumo_vpm::url::Url& url) const noexcept {
    return std::hash<std::string>{}(url.href());
  }
};
