// Reads arbitrary bytes as the records the front end hands back (a repository
// descriptor, a duplicated template); what reads must write back as JSON that
// reads again to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/commands/argument_records.hpp"
#include "app/commands/records_environment.hpp"

namespace {

using namespace quelb::commands;

void descriptor(std::string_view text) {
  brumo_vpm::json::Reader r(text);
  auto read = read_repository_descriptor(r);
  if (!read) return;
  Writer w(brumo_vpm::json::Layout::Compact);
  write_repository_descriptor(w, *read);
  const std::string written = w.take();
  brumo_vpm::json::Reader again(written);
  auto reread = read_repository_descriptor(again);
  if (!reread || reread->url != read->url || reread->headers != read->headers) std::abort();
}

void duplicated(std::string_view text) {
  brumo_vpm::json::Reader r(text);
  auto read = read_import_duplicated(r);
  if (!read) return;
  Writer w(brumo_vpm::json::Layout::Compact);
  if (!write_import_duplicated(w, *read)) return;  // a path that is not text
  const std::string written = w.take();
  brumo_vpm::json::Reader again(written);
  auto reread = read_import_duplicated(again);
  if (!reread || reread->id != read->id || reread->existing_path != read->existing_path || reread->data != read->data ||
      reread->existing_update_date != read->existing_update_date ||
      reread->importing_update_date != read->importing_update_date) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    descriptor(text);
  } else {
    duplicated(text);
  }
  return 0;
}
