// Feeds bytes to the settings readers. A settings.json that reads must write
// (unless a path is no valid UTF-8, the one refusal of the writer), read back
// equal and write the same text again; the program's own switches read back
// equal from the object they stand for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/environment/brumo_settings.hpp"
#include "core/environment/vpm_settings.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using namespace brumo_vpm;

using fuzz_support::fail;

void check_vpm_settings(std::string_view text) {
  auto settings = environment::VpmSettings::deserialize_tracked(text);
  if (!settings) {
    (void)settings.error().to_string();
    (void)settings.error().to_io_error();
    return;
  }
  auto written = settings->to_json_text();
  if (!written) {
    if (written.error().message() != environment::kInvalidUtf8Path) {
      fail("a read settings file does not write", text, written.error().message());
    }
    return;
  }
  auto back = environment::VpmSettings::deserialize_tracked(*written);
  if (!back) fail("written settings do not read back", text, *written + "\n" + back.error().to_string());
  if (*back != *settings) fail("written settings read back different", text, *written);
  auto rewritten = back->to_json_text();
  if (!rewritten || *rewritten != *written) fail("settings write differently the second time", text, *written);
}

void check_brumo_settings(std::string_view text) {
  auto settings = environment::BrumoSettings::deserialize(text);
  if (!settings) {
    (void)settings.error().to_string();
    return;
  }
  const std::string object = fmt::format(R"({{"ignoreOfficialRepository": {}, "ignoreCuratedRepository": {}}})",
                                         settings->ignore_official_repository, settings->ignore_curated_repository);
  auto back = environment::BrumoSettings::deserialize(object);
  if (!back || *back != *settings) fail("the switches do not read back", text, object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_vpm_settings(text);
  check_brumo_settings(text);
  return 0;
}
