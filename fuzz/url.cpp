// Parses arbitrary bytes as a URL, alone and against a few kinds of base.
// Whatever parses must serialise to plain ASCII and re-parse to the same
// serialisation, the canonical shortcut must agree with the full parser,
// and form-urlencoded text must survive a serialise/parse trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/url/form_urlencoded.hpp"
#include "core/url/url.hpp"

namespace {

using brumo_vpm::url::Url;

void check_idempotent(const Url& url) {
  for (unsigned char c : url.href()) {
    if (c >= 0x80 || c < 0x20 || c == 0x7F) std::abort();
  }
  auto again = Url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
  if (again->path() != url.path() || again->query() != url.query() || again->fragment() != url.fragment() ||
      again->host_str() != url.host_str() || again->port() != url.port()) {
    std::abort();
  }
}

const Url& base_for(std::uint8_t selector) {
  static const Url bases[] = {
      *Url::parse("https://user:pw@example.com:8080/a/b/c?q#f"),
      *Url::parse("file:///C:/dir/file.txt"),
      *Url::parse("file://host/a/b"),
      *Url::parse("sc://h/a/b?q"),
      *Url::parse("sc:/a/b"),
      *Url::parse("diz:opaque?q#f"),
  };
  return bases[selector % std::size(bases)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The shortcut for canonical text must agree with the full parser on
  // everything it accepts, component by component.
  if (auto quick = Url::parse_canonical(input)) {
    auto full = Url::parse(input, nullptr);
    if (!full || full->href() != quick->href() || full->host_str() != quick->host_str() ||
        full->path() != quick->path() || full->query() != quick->query() || full->fragment() != quick->fragment() ||
        full->port() != quick->port() || full->username() != quick->username()) {
      std::abort();
    }
  }

  if (auto url = Url::parse(input)) {
    check_idempotent(*url);
    // Credentials, query and fragment setters keep the URL a fixed point too.
    Url copy = *url;
    copy.set_fragment(std::nullopt);
    copy.set_query(std::nullopt);
    check_idempotent(copy);
    if (copy.set_username("")) {
      copy.set_password(std::nullopt);
      check_idempotent(copy);
    }
  }
  if (size > 0) {
    if (auto url = Url::parse(input.substr(1), &base_for(data[0]))) check_idempotent(*url);
  }

  namespace form = brumo_vpm::url::form_urlencoded;
  const auto pairs = form::parse(input);
  if (form::parse(form::serialize(pairs)) != pairs) std::abort();
  return 0;
}
