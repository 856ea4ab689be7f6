#pragma once
// An open file read as a byte stream, front to back; the readers that take a
// zip::ByteSource (the gzip decoder, the tar reader) read files through it.

#include <memory>

#include "core/io/environment_io.hpp"
#include "core/zip/streams.hpp"

namespace brumo_vpm::tar {

class FileByteSource final : public zip::ByteSource {
 public:
  explicit FileByteSource(std::unique_ptr<io::File> file) : file_(std::move(file)) {}
  base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
    return file_->read(reinterpret_cast<char*>(buffer), size);
  }

 private:
  std::unique_ptr<io::File> file_;
};

}  // namespace brumo_vpm::tar
