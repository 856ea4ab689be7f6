/*
 * Builds zip archives in memory and makes content to fill them. Each entry goes into two strings
 * in one pass, its local header and data into one and its directory record into the other; the end
 * records follow once both lengths are known. Header fields are not checked against the data, so
 * an archive can contradict itself. A separate helper runs external programs and reduces the
 * outcome to a number.
 */
#include "core/zip/testing/zip_builder.hpp"

#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>

#include "base/little_endian.hpp"

extern char** environ;

namespace brumo_vpm::zip::testing {

namespace {

// Keeps only the low 16 bits: 0x12345 is appended as 45 23, so a length past 65535 wraps instead
// of failing.
void put16(std::string& out, std::uint64_t v) {
  std::uint8_t b[2];
  base::le::store_u16(b, static_cast<std::uint16_t>(v));
  out.append(reinterpret_cast<char*>(b), 2);
}
void put32(std::string& out, std::uint64_t v) {
  std::uint8_t b[4];
  base::le::store_u32(b, static_cast<std::uint32_t>(v));
  out.append(reinterpret_cast<char*>(b), 4);
}
void put64(std::string& out, std::uint64_t v) {
  std::uint8_t b[8];
  base::le::store_u64(b, v);
  out.append(reinterpret_cast<char*>(b), 8);
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

class OwnedSource final : public ZipSource {
 public:
  explicit OwnedSource(std::string bytes)
      : bytes_(std::move(bytes)), view_({reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()}) {}
  std::uint64_t size() const override { return view_.size(); }
  base::IoResult<void> read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) const override {
    return view_.read_at(offset, buffer, size);
  }

 private:
  // Must stay declared before view_, which is initialised from its data pointer. A short string
  // keeps its characters inside the object, so the view fits only an OwnedSource that stays where
  // it was built.
  std::string bytes_;
  MemoryZipSource view_;
};

}  // namespace

std::unique_ptr<ZipSource> owned_source(std::string bytes) { return std::make_unique<OwnedSource>(std::move(bytes)); }

std::string deflate_raw(std::string_view data, int level, int strategy) {
  z_stream z{};
  // Negative window bits make zlib write bare Deflate without header or trailer, the form zip
  // entries hold.
  if (::deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(::deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A single call must take all input and end the stream, hence the buffer sized by deflateBound.
  if (::deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  ::deflateEnd(&z);
  return out;
}

std::string unicode_path_extra(std::string_view raw_name, std::string_view utf8, std::optional<std::uint32_t> crc) {
  std::string field;
  put16(field, 0x7075);
  // The length counts the version byte and four CRC bytes too: a 3-byte name gives 8.
  put16(field, 5 + utf8.size());
  field += '\1';
  put32(field, crc.value_or(crc_of(raw_name)));
  field += utf8;
  return field;
}

std::string build_zip(const std::vector<TestEntry>& entries, const ArchiveOptions& options) {
  std::string body;
  std::string directory;
  for (const auto& e : entries) {
    const std::string compressed = e.compressed ? *e.compressed : e.method == 8 ? deflate_raw(e.data) : e.data;
    const std::uint64_t size = e.declared_size.value_or(e.data.size());
    const std::uint64_t offset = body.size();
    std::string extra = e.extra;
    if (e.zip64) {
      put16(extra, 0x0001);
      // Three 8-byte values, in the order the format fixes.
      put16(extra, 24);
      put64(extra, size);
      put64(extra, compressed.size());
      put64(extra, offset);
    }
    const auto small = [&](std::uint64_t v) { return e.zip64 ? 0xFFFFFFFFu : v; };

    body += "PK\3\4";
    put16(body, e.zip64 ? 45 : 20);
    put16(body, e.flags);
    put16(body, e.method);
    put32(body, 0);  // time and date
    // Always the checksum of data, even when compressed or declared_size disagrees with it.
    put32(body, crc_of(e.data));
    put32(body, small(compressed.size()));
    put32(body, small(size));
    put16(body, e.name.size());
    put16(body, extra.size());
    body += e.name;
    body += extra;
    body += compressed;

    directory += "PK\1\2";
    put16(directory, e.version_made_by);
    put16(directory, e.zip64 ? 45 : 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, crc_of(e.data));
    put32(directory, small(compressed.size()));
    put32(directory, small(size));
    put16(directory, e.name.size());
    put16(directory, extra.size());
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, e.external_attributes);
    put32(directory, small(offset));
    directory += e.name;
    directory += extra;
  }
  std::string out = options.prefix + body;
  // Leaves out the prefix, like the entry offsets: after a 100-byte prefix and a 50-byte body this
  // is 50, though the directory starts at byte 150.
  const std::uint64_t cd_offset = body.size();
  out += directory;
  const std::uint64_t count = options.entry_count.value_or(entries.size());
  if (options.zip64_end) {
    const std::uint64_t record_offset = cd_offset + directory.size();
    out += "PK\6\6";
    // The record's length without its signature and this field, 12 bytes together: 2 + 2 + 4 + 4 +
    // 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, options.disk_number);
    put32(out, options.disk_number);
    put64(out, count);
    put64(out, count);
    put64(out, directory.size());
    put64(out, cd_offset);
    out += "PK\6\7";
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  out += "PK\5\6";
  put16(out, options.disk_number);
  put16(out, options.disk_number);
  put16(out, options.zip64_end ? 0xFFFF : count);
  put16(out, options.zip64_end ? 0xFFFF : count);
  put32(out, options.zip64_end ? 0xFFFFFFFF : directory.size());
  put32(out, options.zip64_end ? 0xFFFFFFFF : cd_offset);
  put16(out, options.comment.size());
  out += options.comment;
  return out;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

std::string text_of(std::size_t size) {
  std::string out;
  // The lines repeat after 977 of them, or 21384 bytes, which is within Deflate's 32 KiB window.
  // The last line may be cut short.
  for (int i = 0; out.size() < size; ++i) out += "line " + std::to_string(i % 977) + " of some text\n";
  out.resize(size);
  return out;
}

int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& folder) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Changes the folder in the child alone; the calling process keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A program ended by a signal has no exit status and also gives -1.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace brumo_vpm::zip::testing
