#include "core/url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace brumo_vpm::url {
namespace {

Url parse_ok(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url ? *url : *Url::parse("invalid:");
}

TEST(UrlParse, FailureReasons) {
  struct Case {
    const char* input;
    const char* base;
    ParseErrorKind kind;
  };
  const Case cases[] = {
      {"", nullptr, ParseErrorKind::RelativeUrlWithoutBase},
      {"example.com/index.json", nullptr, ParseErrorKind::RelativeUrlWithoutBase},
      {"1http://a/", nullptr, ParseErrorKind::RelativeUrlWithoutBase},
      {"x", "diz:opaque", ParseErrorKind::RelativeUrlWithCannotBeABaseBase},
      {"?q", "mailto:a@b", ParseErrorKind::RelativeUrlWithCannotBeABaseBase},
      {"http://", nullptr, ParseErrorKind::EmptyHost},
      {"https://?x", nullptr, ParseErrorKind::EmptyHost},
      {"http://user@/", nullptr, ParseErrorKind::EmptyHost},
      {"http://:80/", nullptr, ParseErrorKind::EmptyHost},
      {"sc://user@/", nullptr, ParseErrorKind::EmptyHost},
      {"sc://:1/", nullptr, ParseErrorKind::EmptyHost},
      {"http://%C2%AD/", nullptr, ParseErrorKind::EmptyHost},  // maps to nothing under IDNA
      {"http://xn--a.com/", nullptr, ParseErrorKind::IdnaError},
      {"http://a\u200D.com/", nullptr, ParseErrorKind::IdnaError},
      {"http://\u0378.com/", nullptr, ParseErrorKind::IdnaError},
      {"http://%ff.com/", nullptr, ParseErrorKind::IdnaError},
      {"http://h:65536/", nullptr, ParseErrorKind::InvalidPort},
      {"http://h:99999999999999999999/", nullptr, ParseErrorKind::InvalidPort},
      {"http://h:8a/", nullptr, ParseErrorKind::InvalidPort},
      {"sc://h:-1/", nullptr, ParseErrorKind::InvalidPort},
      {"http://1.2.3.256/", nullptr, ParseErrorKind::InvalidIpv4Address},
      {"http://0x100000000/", nullptr, ParseErrorKind::InvalidIpv4Address},
      {"http://1.2.3.4.5/", nullptr, ParseErrorKind::InvalidIpv4Address},
      {"http://foo.09/", nullptr, ParseErrorKind::InvalidIpv4Address},
      {"file://1.2.3.4.5/x", nullptr, ParseErrorKind::InvalidIpv4Address},
      {"http://[::1/", nullptr, ParseErrorKind::InvalidIpv6Address},
      {"http://[1::2::3]/", nullptr, ParseErrorKind::InvalidIpv6Address},
      {"http://[::ffff:1.2.3]/", nullptr, ParseErrorKind::InvalidIpv6Address},
      {"sc://[x]/", nullptr, ParseErrorKind::InvalidIpv6Address},
      {"http://exa mple.com/", nullptr, ParseErrorKind::InvalidDomainCharacter},
      {"http://exa%25mple.com/", nullptr, ParseErrorKind::InvalidDomainCharacter},
      {"http://a%00.com/", nullptr, ParseErrorKind::InvalidDomainCharacter},
      {"http://b\u00FCcher<.com/", nullptr, ParseErrorKind::InvalidDomainCharacter},
      {"sc://a^b/", nullptr, ParseErrorKind::InvalidDomainCharacter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> base;
    if (c.base != nullptr) base = parse_ok(c.base);
    auto url = Url::parse(c.input, base ? &*base : nullptr);
    if (url.has_value()) {
      ADD_FAILURE() << "parsed as " << url->href();
      continue;
    }
    EXPECT_EQ(url.error().kind, c.kind) << url.error().message();
  }
}

TEST(UrlParse, MessagesAreTheFixedTexts) {
  const std::pair<ParseErrorKind, std::string_view> cases[] = {
      {ParseErrorKind::EmptyHost, "empty host"},
      {ParseErrorKind::IdnaError, "invalid international domain name"},
      {ParseErrorKind::InvalidPort, "invalid port number"},
      {ParseErrorKind::InvalidIpv4Address, "invalid IPv4 address"},
      {ParseErrorKind::InvalidIpv6Address, "invalid IPv6 address"},
      {ParseErrorKind::InvalidDomainCharacter, "invalid domain character"},
      {ParseErrorKind::RelativeUrlWithoutBase, "relative URL without a base"},
      {ParseErrorKind::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
      {ParseErrorKind::SetHostOnCannotBeABaseUrl, "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set"},
      {ParseErrorKind::Overflow, "URLs more than 4 GB are not supported"},
  };
  for (const auto& [kind, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseError{kind}.message(), text);
  }
}

TEST(UrlParse, RefusesInputBeyondFourGigabytesBeforeReadingIt) {
  // Only the length is looked at, so the view need not be backed by memory.
  const char byte = 'h';
  const std::string_view huge(&byte, std::size_t{1} << 32);
  auto url = Url::parse(huge);
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error().kind, ParseErrorKind::Overflow);
}

TEST(UrlAccessors, ComponentsOfAFullUrl) {
  const Url url = parse_ok("HTTPS://us%65r:p%40ss@Packages.Example.COM:8443/a/./b/../c?x=1&y#top");
  EXPECT_EQ(url.href(), "https://us%65r:p%40ss@packages.example.com:8443/a/c?x=1&y#top");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_TRUE(url.is_special());
  EXPECT_FALSE(url.cannot_be_a_base());
  EXPECT_EQ(url.username(), "us%65r");
  EXPECT_EQ(url.password(), "p%40ss");
  EXPECT_EQ(url.host_str(), "packages.example.com");
  EXPECT_EQ(url.host_kind(), HostKind::Domain);
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.port_or_known_default(), 8443);
  EXPECT_EQ(url.path(), "/a/c");
  EXPECT_EQ(url.query(), "x=1&y");
  EXPECT_EQ(url.fragment(), "top");
}

TEST(UrlAccessors, AbsentAndEmptyComponents) {
  const Url plain = parse_ok("http://example.com:80");
  EXPECT_EQ(plain.port(), std::nullopt);
  EXPECT_EQ(plain.port_or_known_default(), 80);
  EXPECT_EQ(plain.password(), std::nullopt);
  EXPECT_EQ(plain.query(), std::nullopt);
  EXPECT_EQ(plain.fragment(), std::nullopt);

  const Url empty_parts = parse_ok("http://example.com/?#");
  EXPECT_EQ(empty_parts.query(), "");
  EXPECT_EQ(empty_parts.fragment(), "");

  const Url opaque = parse_ok("diz:Add Repo");
  EXPECT_TRUE(opaque.cannot_be_a_base());
  EXPECT_FALSE(opaque.has_host());
  EXPECT_EQ(opaque.path(), "Add Repo");
  EXPECT_EQ(opaque.port_or_known_default(), std::nullopt);

  const Url file = parse_ok("file:///C:/x");
  EXPECT_EQ(file.host_str(), "");
  EXPECT_EQ(file.host_kind(), HostKind::Empty);

  EXPECT_EQ(parse_ok("http://[0:0::1]/").host_kind(), HostKind::Ipv6);
  EXPECT_EQ(parse_ok("http://127.1/").host_kind(), HostKind::Ipv4);
  EXPECT_EQ(parse_ok("sc://Host/").host_kind(), HostKind::Opaque);
}

TEST(UrlIdentity, EqualityAndOrderFollowTheSerialisation) {
  EXPECT_EQ(parse_ok("HTTP://Example.com"), parse_ok("http://example.com:80/"));
  EXPECT_NE(parse_ok("http://example.com/a"), parse_ok("http://example.com/a/"));
  EXPECT_LT(parse_ok("http://a/"), parse_ok("http://b/"));
  // A diz host keeps its case: only special schemes fold it.
  EXPECT_NE(parse_ok("diz://VPM/addRepo"), parse_ok("diz://vpm/addRepo"));

  const std::unordered_set<Url> set = {parse_ok("https://A.example"), parse_ok("https://a.example:443/")};
  EXPECT_EQ(set.size(), 1u);
}

TEST(UrlOrigin, SameOriginTable) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://example.com/a", "https://EXAMPLE.com:443/b?q", true},
      {"http://example.com/", "http://example.com:8080/", false},
      {"http://example.com/", "https://example.com/", false},
      {"http://example.com/", "ws://example.com/", false},
      {"https://user:pw@example.com/", "https://example.com/", true},
      {"https://a.example.com/", "https://b.example.com/", false},
      {"http://[::1]/", "http://[0::1]:80/", true},
      {"file:///x", "file:///x", false},  // opaque origins equal nothing
      {"diz:x", "diz:x", false},
      {"sc://h/", "sc://h/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(parse_ok(c.a).origin() == parse_ok(c.b).origin(), c.same);
  }
  EXPECT_EQ(parse_ok("https://Example.com:443/x").origin().ascii_serialization(), "https://example.com");
  EXPECT_EQ(parse_ok("http://example.com:8080/x").origin().ascii_serialization(), "http://example.com:8080");
  EXPECT_EQ(parse_ok("file:///x").origin().ascii_serialization(), "null");
}

TEST(UrlSetters, CredentialsCanBeTakenOut) {
  Url url = parse_ok("https://user:secret@example.com/index.json");
  ASSERT_TRUE(url.set_username(""));
  ASSERT_TRUE(url.set_password(std::nullopt));
  EXPECT_EQ(url.href(), "https://example.com/index.json");

  ASSERT_TRUE(url.set_username("a@b:c"));
  ASSERT_TRUE(url.set_password("p/w"));
  EXPECT_EQ(url.href(), "https://a%40b%3Ac:p%2Fw@example.com/index.json");
  EXPECT_EQ(Url::parse(url.href())->href(), url.href());
}

TEST(UrlAccessors, HrefWithoutCredentials) {
  const std::pair<const char*, const char*> rows[] = {
      {"https://user:secret@example.com/index.json", "https://example.com/index.json"},
      {"https://token@example.com:8443/a?b#c", "https://example.com:8443/a?b#c"},
      {"https://:pw@example.com/", "https://example.com/"},
      {"https://example.com/plain", "https://example.com/plain"},
      {"diz:opaque", "diz:opaque"},
  };
  for (const auto& [text, shown] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_ok(text).href_without_credentials(), shown);
  }
}

TEST(UrlSetters, CredentialsNeedAHost) {
  for (const char* text : {"file:///x", "diz:opaque", "sc:/path", "sc:///path"}) {
    SCOPED_TRACE(text);
    Url url = parse_ok(text);
    EXPECT_FALSE(url.set_username("u"));
    EXPECT_FALSE(url.set_password("p"));
    EXPECT_EQ(url.href(), text);
  }
}

TEST(UrlSetters, Host) {
  Url opaque = parse_ok("diz:opaque");
  auto refused = opaque.set_host("example.com");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ParseErrorKind::SetHostOnCannotBeABaseUrl);

  Url http = parse_ok("http://u@old.example:8080/p");
  ASSERT_TRUE(http.set_host("New.Example:99/ignored").has_value());
  EXPECT_EQ(http.href(), "http://u@new.example:8080/p");
  EXPECT_EQ(http.set_host("").error().kind, ParseErrorKind::EmptyHost);
  EXPECT_EQ(http.set_host(std::nullopt).error().kind, ParseErrorKind::EmptyHost);
  EXPECT_EQ(http.set_host("a b").error().kind, ParseErrorKind::InvalidDomainCharacter);
  EXPECT_EQ(http.href(), "http://u@new.example:8080/p");

  Url file = parse_ok("file://server/share");
  ASSERT_TRUE(file.set_host("LOCALHOST").has_value());
  EXPECT_EQ(file.href(), "file:///share");

  // Without a host, a path that starts with "//" must not read back as one.
  Url plain = parse_ok("sc://u:p@h:1//x");
  ASSERT_TRUE(plain.set_host(std::nullopt).has_value());
  EXPECT_EQ(plain.href(), "sc:/.//x");
  EXPECT_EQ(Url::parse(plain.href())->path(), "//x");
}

TEST(UrlSetters, QueryAndFragmentStayFixedPoints) {
  Url url = parse_ok("http://h/p");
  url.set_query("a b#c'");
  url.set_fragment("x y`");
  EXPECT_EQ(url.href(), "http://h/p?a%20b%23c%27#x%20y%60");
  EXPECT_EQ(Url::parse(url.href())->href(), url.href());

  // Parsing trims trailing spaces, so they go once nothing follows the path.
  Url opaque = parse_ok("diz:a  #f");
  EXPECT_EQ(opaque.path(), "a  ");
  opaque.set_fragment(std::nullopt);
  EXPECT_EQ(opaque.href(), "diz:a");
  EXPECT_EQ(Url::parse(opaque.href())->href(), opaque.href());
}

TEST(UrlParse, CanonicalShortcutTakesOnlyTextsThatParseToThemselves) {
  struct Row {
    const char* text;
    bool taken;
  };
  const Row rows[] = {
      {"https://example.com/", true},
      {"http://a-b.example9.com/p/a//b/?/", false},
      {"https://packages.example.com/com.x.y/com.x.y-1.0.0.zip", true},
      {"https://h.example/A~_!$&'()*+,;=:@/x", true},
      {"https://h.example//", true},
      {"https://example.com", false},        // the parser adds the path
      {"HTTPS://example.com/", false},       // lower-cased scheme
      {"https://Example.com/", false},       // lower-cased host
      {"https://example.com:443/", false},   // default port dropped
      {"https://u@example.com/", false},     // credentials
      {"https://example.com/a/./b", false},  // dot segments
      {"https://example.com/a/..", false},
      {"https://example.com/%2e/", false},  // escapes
      {"https://example.com/a b", false},   // encoded
      {"https://example.com/a\\b", false},  // a separator
      {"https://example.com/a?q", false},
      {"https://example.com/a#f", false},
      {"https://xn--nxasmq6b.com/", false},  // punycode
      {"https://example.123/", false},       // read as IPv4
      {"https://1.2.3.4/", false},
      {"https://0x7f.0.0.1/", false},
      {"https://example..com/", false},
      {"https://example.com./", false},
      {"https:///x", false},
      {" https://example.com/", false},
      {"ftp://example.com/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto shortcut = Url::parse_canonical(row.text);
    EXPECT_EQ(shortcut.has_value(), row.taken);
    auto full = Url::parse(row.text, nullptr);
    if (shortcut) {
      ASSERT_TRUE(full.has_value());
      EXPECT_EQ(full->href(), row.text);
      EXPECT_EQ(shortcut->href(), full->href());
      EXPECT_EQ(shortcut->host_str(), full->host_str());
      EXPECT_EQ(shortcut->path(), full->path());
      EXPECT_EQ(shortcut->host_kind(), full->host_kind());
    }
    // Either way the one-argument parse is the full parser's answer.
    auto parsed = Url::parse(row.text);
    ASSERT_EQ(parsed.has_value(), full.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->href(), full->href());
    }
  }
}

// Texts close to the canonical form, built from pieces that each break one of
// its rules; whatever the shortcut takes, the full parser must agree with.
TEST(UrlParse, CanonicalShortcutAgreesWithTheParserOnNearMisses) {
  const std::vector<std::string> schemes{"https://", "http://", "HTTP://", "https:/", "https:///", "ftp://", "http:"};
  const std::vector<std::string> hosts{"example.com", "a-b.c9", "ex.123",    "xn--a.com",    "EXAMPLE.com", "a..b",
                                       "a.b.",        "0x1f",   "1.2.3.4",   "u@h",          "h:80",        "h:443",
                                       "[::1]",       "",       "ex%41.com", "exa mple.com", "a.b-"};
  const std::vector<std::string> paths{
      "",      "/",    "/a/b", "//",   "/./",    "/a/..", "/%2e/",   "/A~_!$&'()*+,;=:@", "/a b",
      "/a\\b", "/a?q", "/a#f", "/a\"", "/^|`{}", "/\t",   "/.a/..b", "/\xC3\xA9"};
  std::size_t taken = 0;
  for (const auto& scheme : schemes) {
    for (const auto& host : hosts) {
      for (const auto& path : paths) {
        const std::string text = scheme + host + path;
        auto shortcut = Url::parse_canonical(text);
        if (!shortcut) continue;
        ++taken;
        SCOPED_TRACE(text);
        auto full = Url::parse(text, nullptr);
        ASSERT_TRUE(full.has_value()) << full.error().message();
        EXPECT_EQ(shortcut->href(), full->href());
        EXPECT_EQ(shortcut->scheme(), full->scheme());
        EXPECT_EQ(shortcut->host_str(), full->host_str());
        EXPECT_EQ(shortcut->host_kind(), full->host_kind());
        EXPECT_EQ(shortcut->port(), full->port());
        EXPECT_EQ(shortcut->path(), full->path());
        EXPECT_EQ(shortcut->query(), full->query());
        EXPECT_EQ(shortcut->username(), full->username());
      }
    }
  }
  EXPECT_GT(taken, 10u);
}

// The components are read from ranges of the serialisation, so after any change
// they must be what a fresh parse of the new serialisation finds.
TEST(UrlSetters, ComponentsFollowTheNewSerialisation) {
  struct Row {
    const char* url;
    void (*change)(Url&);
  };
  const Row rows[] = {
      {"https://u:p@example.com:8443/a/b?q=1#f", [](Url& u) { u.set_username("longer-user"); }},
      {"https://u:p@example.com:8443/a/b?q=1#f", [](Url& u) { u.set_password(std::nullopt); }},
      {"https://example.com/a", [](Url& u) { u.set_password("pw"); }},
      {"https://u@example.com/a?q", [](Url& u) { (void)u.set_host("[::1]"); }},
      {"sc://u:p@h:1/x?q#f", [](Url& u) { (void)u.set_host(std::nullopt); }},
      {"sc://h/x?q#f", [](Url& u) { (void)u.set_host(""); }},
      {"http://h/p#f", [](Url& u) { u.set_query("a=b"); }},
      {"http://h/p?q#f", [](Url& u) { u.set_query(std::nullopt); }},
      {"http://h/p?q#f", [](Url& u) { u.set_fragment(""); }},
      {"diz:a b?q", [](Url& u) { u.set_query(std::nullopt); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    Url url = parse_ok(row.url);
    row.change(url);
    Url again = parse_ok(url.href());
    EXPECT_EQ(url.scheme(), again.scheme());
    EXPECT_EQ(url.username(), again.username());
    EXPECT_EQ(url.password(), again.password());
    EXPECT_EQ(url.host_str(), again.host_str());
    EXPECT_EQ(url.host_kind(), again.host_kind());
    EXPECT_EQ(url.port(), again.port());
    EXPECT_EQ(url.path(), again.path());
    EXPECT_EQ(url.query(), again.query());
    EXPECT_EQ(url.fragment(), again.fragment());
    EXPECT_EQ(url.cannot_be_a_base(), again.cannot_be_a_base());
  }
}

}  // namespace
}  // namespace brumo_vpm::url
