#pragma once
// Writing tar archives: the built-in base projects are packed with it at build
// time, and tests and benchmarks make their archives with it. Headers can be
// made on their own, so a test can damage one before writing it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "core/tar/tar_reader.hpp"
#include "core/zip/streams.hpp"

namespace brumo_vpm::tar {

enum class HeaderFormat {
  Gnu,    // magic "ustar " " \0", as GNU tar writes by default
  Ustar,  // magic "ustar\0" "00", with the prefix field
  V7,     // no magic
};

struct HeaderFields {
  std::string name{};    // at most 100 bytes; longer names are cut
  std::string prefix{};  // Ustar only, at most 155 bytes
  std::uint64_t size = 0;
  char type_flag = kTypeRegular;
  std::uint32_t mode = 0644;
  std::int64_t mtime = 0;
  HeaderFormat format = HeaderFormat::Gnu;
  // The size in base-256 even when it fits in octal.
  bool base256_size = false;
  // What a link member points at, at most 100 bytes.
  std::string link_name{};
};

// A finished header with its checksum.
HeaderBlock make_header(const HeaderFields& fields);

class TarWriter {
 public:
  explicit TarWriter(zip::ByteSink& out) : out_(out) {}

  // A header block as it is, then `data` padded to whole blocks; the header's
  // size is not checked against the data, so a test can write a broken member.
  base::IoResult<void> add_raw(const HeaderBlock& header, std::string_view data);
  base::IoResult<void> add_file(std::string_view name, std::string_view data, std::uint32_t mode = 0644,
                                std::int64_t mtime = 0);
  base::IoResult<void> add_directory(std::string_view name, std::uint32_t mode = 0755, std::int64_t mtime = 0);
  // The end marker: two blocks of zeros.
  base::IoResult<void> finish();

 private:
  zip::ByteSink& out_;
};

}  // namespace brumo_vpm::tar
