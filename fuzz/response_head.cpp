// Feeds arbitrary bytes, cut at line ends, to the response head parser as curl
// would hand a server's head over. The head must stay consistent: a complete
// head has a final status, no header name holds a colon or a line end, and
// values carry no surrounding blanks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/http/response_head.hpp"
#include "fuzz/fuzz_support.hpp"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  brumo_vpm::http::ResponseHead head;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    auto line = head.feed(text.substr(0, length));
    text.remove_prefix(length);
    check(line != brumo_vpm::http::ResponseHead::Line::Complete || head.complete());
    check(head.status() == 0 || (head.status() >= 100 && head.status() <= 999));
    check(!head.complete() || head.status() >= 200);
    for (const auto& [name, value] : head.headers()) {
      check(name.find(':') == std::string::npos && name.find('\n') == std::string::npos);
      check(value.empty() || (value.front() != ' ' && value.back() != ' ' && value.back() != '\n'));
    }
  }
  return 0;
}
