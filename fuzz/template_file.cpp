// The template file reader on arbitrary bytes: it never crashes, and whatever
// it accepts is written back and read again to the same content, so a file
// this program saves is always one it lists.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/templates/template_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelb::templates;
  auto content = parse_template_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!content) return 0;
  if (!check_template_content(*content)) std::abort();
  auto text = serialize_template_file(*content);
  if (!text) std::abort();  // every path read from JSON is text
  auto again = parse_template_file(*text);
  if (!again || !(*again == *content)) std::abort();
  return 0;
}
