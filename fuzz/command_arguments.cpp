// Decodes arbitrary bytes as the arguments of a command: the first byte picks
// the command from the table, the rest is the arguments object. A decoded call
// must give every declared argument back through its accessor, and decoding
// the same text twice must give the same answer. Base64 (the template data of
// one argument record) must read back what it writes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "base/base64.hpp"

namespace {

using namespace quelb::commands;

void read_back(const Arguments& args, const Param& param) {
  switch (param.kind) {
    case ArgKind::String:
    case ArgKind::EnumName: (void)args.string(param.key); break;
    case ArgKind::Bool: (void)args.boolean(param.key); break;
    case ArgKind::U64: (void)args.u64(param.key); break;
    case ArgKind::U32: (void)args.u32(param.key); break;
    case ArgKind::OptionalString: (void)args.optional_string(param.key); break;
    case ArgKind::OptionalBool: (void)args.optional_boolean(param.key); break;
    case ArgKind::StringList:
    case ArgKind::EnumNameList: (void)args.strings(param.key); break;
    case ArgKind::OptionalStringList: (void)args.optional_strings(param.key); break;
    case ArgKind::StringPairList:
    case ArgKind::StringMap: (void)args.pairs(param.key); break;
    case ArgKind::RepositoryDescriptorList: (void)args.repository_descriptors(param.key); break;
    case ArgKind::UserRepositoryRefList: (void)args.repository_refs(param.key); break;
    case ArgKind::ImportDuplicatedList:
      for (const auto& entry : args.import_duplicates(param.key)) {
        auto again = base::base64_decode(base::base64_encode(entry.data));
        if (!again || *again != entry.data) std::abort();
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto table = command_table();
  const CommandSpec& spec = table[data[0] % table.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto first = decode_arguments(spec.name, spec.params(), text);
  auto second = decode_arguments(spec.name, spec.params(), text);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) {
    if (first.error() != second.error()) std::abort();
  } else {
    for (const Param& param : spec.params()) read_back(*first, param);
  }

  if (auto bytes = base::base64_decode(text)) {
    auto again = base::base64_decode(base::base64_encode(*bytes));
    if (!again || *again != *bytes) std::abort();
  }
  return 0;
}
