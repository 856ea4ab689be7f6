// The zip writer's output through our reader: arbitrary bytes choose entries
// (names, contents, method, deflate option, whole or streamed); every archive
// the writer finishes must read back with the same names, contents and CRC-32
// values, and a refused entry must leave the archive without it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/zip/deflater.hpp"
#include "core/zip/zip_reader.hpp"
#include "core/zip/zip_writer.hpp"

namespace {

using namespace brumo_vpm;

// An in-memory target for the writer. Reads report zero bytes, so the bytes are inspected through
// the vector after finish().
class MemoryFile final : public io::File {
 public:
  base::IoResult<std::size_t> read(char*, std::size_t) override { return std::size_t{0}; }
  base::IoResult<std::size_t> read_at(std::uint64_t, char*, std::size_t) override { return std::size_t{0}; }
  base::IoResult<std::size_t> write(std::string_view data) override {
    // Grows the buffer only when the write passes its end, so going back to an earlier position
    // overwrites in place. With 100 bytes held and the position at 90, a 20-byte write resizes to
    // 110.
    if (bytes.size() < position + data.size()) bytes.resize(position + data.size());
    std::memcpy(bytes.data() + position, data.data(), data.size());
    position += data.size();
    return data.size();
  }
  base::IoResult<std::uint64_t> seek(std::int64_t offset, io::SeekFrom from) override {
    const std::int64_t base = from == io::SeekFrom::Start ? 0
                              : from == io::SeekFrom::End ? static_cast<std::int64_t>(bytes.size())
                                                          : static_cast<std::int64_t>(position);
    position = static_cast<std::size_t>(base + offset);
    return position;
  }
  base::IoResult<void> flush() override { return {}; }
  base::IoResult<void> sync_all() override { return {}; }
  base::IoResult<void> close() override { return {}; }

  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
};

// Hands out the fuzz input front to back. Past the end it yields zeros and empty strings, so a
// short input still decodes to a full set of choices.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string take(std::size_t n) {
    // Cut to what is left, so at_ never passes size_: with 3 bytes left, a request for 5 returns
    // 3.
    n = std::min(n, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Expected {
  std::string name;
  std::string content;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  MemoryFile file;
  zip::ZipWriter writer(file);
  std::vector<Expected> expected;
  // Refused entries do not count towards the 64, but every turn consumes at least the control
  // byte, so the loop still ends.
  while (!in.empty() && expected.size() < 64) {
    // One byte drives several choices whose bits overlap: 0x41 means streamed, Deflate, option 32
    // % 3 = 2 and pieces of 66 bytes.
    const std::uint8_t control = in.byte();
    std::string name = in.take(in.byte() % 24);
    // Repeated content makes compressible data out of few input bytes.
    std::string content = in.take(in.byte());
    const std::size_t repeat = in.byte() % 64;
    std::string whole;
    // Runs repeat + 1 times, so content appears 1 to 64 times, at most 255 * 64 = 16320 bytes.
    for (std::size_t i = 0; i <= repeat; ++i) whole += content;
    if (control & 0x80) name += '/';
    // The slash may also come from the input itself. Such names are given no content, and the
    // read-back expects none.
    if (!name.empty() && name.back() == '/') whole.clear();
    // The year runs from 1970 to 2001, so dates before 1980, where the DOS format starts, are
    // tried too. Days stop at 28 to exist in every month.
    const zip::EntryHeader header{
        .name = name,
        .method = (control & 1) ? zip::WriteMethod::Deflate : zip::WriteMethod::Stored,
        .option = static_cast<zip::DeflateOption>((control >> 1) % 3),
        .modified = zip::dos_date_time(1970 + (control >> 3), 1 + control % 12, 1 + control % 28, control % 24,
                                       control % 60, control % 60)};
    base::IoResult<void> added;
    if (control & 0x40) {
      // A refusal here is a legal outcome and skips the entry. Once the header is accepted, any
      // later failure aborts.
      added = writer.begin_streamed(header, control & 0x20);
      if (added) {
        std::vector<std::uint8_t> out;
        std::uint32_t crc = 0;
        // Only a Deflate entry gets a compressor, as in the backup: setting
        // one up costs more than writing a small entry.
        std::optional<zip::DeflateStream> stream;
        if (header.method == zip::WriteMethod::Deflate) {
          auto created = zip::DeflateStream::create(header.option);
          if (!created) std::abort();
          stream.emplace(std::move(*created));
        }
        // Between 1 and 97 bytes, so piece boundaries fall at varying places in the content.
        const std::size_t piece = 1 + control % 97;
        for (std::size_t at = 0; at < whole.size(); at += piece) {
          const auto part = bytes_of(whole).subspan(at, std::min(piece, whole.size() - at));
          // Taken over the uncompressed piece and chained from the previous value. Empty content
          // leaves it at 0, the CRC-32 of no bytes.
          crc = zip::crc32(part, crc);
          out.clear();
          if (stream) {
            if (!stream->write(part, out)) std::abort();
          } else {
            out.assign(part.begin(), part.end());
          }
          if (!writer.write_streamed(out)) std::abort();
        }
        // The compressor's remaining output must be written before the entry ends. For a stored
        // entry this is an empty write.
        out.clear();
        if (stream && !stream->finish(out)) std::abort();
        if (!writer.write_streamed(out) || !writer.end_streamed(crc, whole.size())) std::abort();
      }
    } else {
      added = writer.add(header, bytes_of(whole));
    }
    if (added) expected.push_back({name, whole});
  }
  if (!writer.finish()) std::abort();

  auto archive = zip::ZipArchive::open(std::make_unique<zip::MemoryZipSource>(file.bytes));
  // Equal counts show that refused entries left nothing behind in the archive.
  if (!archive || archive->entries().size() != expected.size()) std::abort();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Compared by index, so the reader has to list entries in the order they were added.
    const auto& entry = archive->entries()[i];
    if (!entry.name || *entry.name != expected[i].name) std::abort();
    auto content = archive->read_entry_to_string(entry);
    if (!content || *content != expected[i].content) std::abort();
    // The checksum recorded in the archive against one computed afresh from the content read back.
    if (entry.crc32 != zip::crc32(bytes_of(*content))) std::abort();
  }
  return 0;
}
