// Feeds text to the readers of Unity Hub's files and of its headless output.
// Records that read are whole; every editor line the output parser keeps holds
// "installed at" and a path without white space around it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "core/unity_hub/hub_command.hpp"
#include "core/unity_hub/hub_data.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using namespace brumo_vpm;

using fuzz_support::fail;

bool has_outer_white_space(std::string_view text) {
  if (text.empty()) return false;
  auto first = base::unicode::decode_utf8(text, 0);
  if (first && base::unicode::is_white_space(first->code_point)) return true;
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  auto end = base::unicode::decode_utf8(text, last);
  return end && base::unicode::is_white_space(end->code_point);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto settings = unity_hub::parse_unity_hub_settings(text); !settings) (void)settings.error().to_string();
  if (auto editors = unity_hub::parse_editors_v2(text)) {
    for (const auto& editor : editors->data) (void)version::UnityVersion::parse(editor.version);
  }
  (void)unity_hub::parse_json_string(text);
  (void)unity_hub::looks_like_unity_version(text);

  if (base::unicode::is_valid_utf8(text)) {
    std::size_t marked_lines = 0;
    for (std::size_t at = 0; (at = text.find("installed at", at)) != std::string_view::npos; at += 1) ++marked_lines;
    auto listed = unity_hub::parse_hub_editor_lines(text);
    if (listed.size() > marked_lines) fail("more editors than lines naming one", text);
    for (const auto& editor : listed) {
      if (has_outer_white_space(editor.exe.string())) fail("a listed path keeps white space", text);
    }
  }
  return 0;
}
