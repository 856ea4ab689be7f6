// Hands arbitrary query texts to the diz: link handling. Whatever becomes a
// pending request must hold an http or https URL and headers that HTTP
// allows, and must write as JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/commands/records_environment.hpp"
#include "app/deep_links/deep_link_support.hpp"
#include "core/http/http_client.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelb;
  fuzz_support::quiet_logs();
  const std::string text = "diz://vpm/addRepo?" + std::string(reinterpret_cast<const char*>(data), size);
  auto url = brumo_vpm::url::Url::parse(text);
  if (!url) return 0;
  deep_link_support::handle_deep_link(*url);
  while (auto request = deep_link_support::take_add_repository()) {
    const auto scheme = request->url.scheme();
    if (scheme != "http" && scheme != "https") std::abort();
    for (const auto& [name, value] : request->headers) {
      if (!brumo_vpm::http::is_header_name(name) || !brumo_vpm::http::is_header_value(value)) std::abort();
    }
    commands::Writer w(brumo_vpm::json::Layout::Compact);
    commands::write_repository_descriptor(w, commands::UiRepositoryDescriptor{request->url, request->headers});
    if (w.take().empty()) std::abort();
  }
  return 0;
}
