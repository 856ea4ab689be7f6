#include "app/backup/compressor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/durable_file.hpp"
#include "base/file_copy.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/semaphore.hpp"
#include "base/tasks.hpp"
#include "base/unique_fd.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/zip/zip_writer.hpp"

namespace quelb::compressor {

namespace fs = std::filesystem;
namespace zip = brumo_vpm::zip;
using base::IoError;
using base::IoErrorKind;
using base::IoResult;
using base::tasks::Permits;
using base::tasks::Semaphore;
using Kind = CompressorError::Kind;

namespace {

constexpr std::uint64_t kMaxPermits = 0xFFFFFFFF;
// A streamed file goes through pieces of this size, at most kStreamDepth of
// them waiting for the writer.
constexpr std::size_t kStreamPiece = std::size_t{1} << 20;
constexpr std::size_t kStreamDepth = 4;
// Streamed entries from this size on get zip64 room in their local header:
// below it even incompressible data stays far under 4 GiB.
constexpr std::uint64_t kStreamZip64From = std::uint64_t{2} << 30;
// Read and compression buffers a thread keeps for the next file.
constexpr std::size_t kScratchKept = std::size_t{2} << 20;

std::unexpected<CompressorError> io_failure(IoError error) {
  return std::unexpected(CompressorError(Kind::Io, std::move(error)));
}

IoError os_error(int error, std::string_view what, const fs::path& path) {
  return IoError::from_errno(error, fmt::format("{} {}", what, path.string()));
}

zip::DosDateTime dos_time_of(const struct stat& st) { return zip::dos_date_time_local(st.st_mtim.tv_sec); }

// The bytes a file's entry holds while it is prepared in memory: the file,
// and with Deflate its compressed copy beside it.
std::uint64_t bytes_held(std::uint64_t size, CompressionMethod method) {
  if (method == CompressionMethod::Stored) return size;
  return size + zip::deflate_bound(static_cast<std::size_t>(size));
}

// Reads up to `size` bytes; fewer only at the end of the file.
IoResult<std::size_t> read_some(int fd, std::uint8_t* buffer, std::size_t size, const fs::path& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno, "read", path));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The compressed pieces of one streamed file on their way to the writer.
class PieceQueue {
 public:
  // False when the compression was stopped before there was room.
  bool push(std::vector<std::uint8_t> piece, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return pieces_.size() < kStreamDepth; })) return false;
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
    return true;
  }
  void end(std::uint32_t crc, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    crc_ = crc;
    size_ = size;
    changed_.notify_all();
  }
  // The next piece, or nullopt at the end (then crc and size are set) or on a stop.
  std::optional<std::vector<std::uint8_t>> pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return !pieces_.empty() || ended_; })) return std::nullopt;
    if (pieces_.empty()) return std::nullopt;
    auto piece = std::move(pieces_.front());
    pieces_.pop_front();
    changed_.notify_all();
    return piece;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_ && pieces_.empty();
  }
  std::uint32_t crc() const { return crc_; }
  std::uint64_t size() const { return size_; }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::vector<std::uint8_t>> pieces_;
  bool ended_ = false;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

class BufferPool;

// Bytes without the zero-filling of a vector: most are overwritten at once.
// A pooled buffer goes back to its pool when dropped.
struct Bytes {
  std::unique_ptr<std::uint8_t[]> data{};
  std::size_t size = 0;
  std::size_t capacity = 0;
  BufferPool* pool = nullptr;

  Bytes() = default;
  Bytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size, std::size_t capacity, BufferPool* pool)
      : data(std::move(data)), size(size), capacity(capacity), pool(pool) {}
  Bytes(Bytes&& other) noexcept
      : data(std::move(other.data)),
        size(std::exchange(other.size, 0)),
        capacity(std::exchange(other.capacity, 0)),
        pool(std::exchange(other.pool, nullptr)) {}
  Bytes& operator=(Bytes&& other) noexcept {
    if (this != &other) {
      release();
      data = std::move(other.data);
      size = std::exchange(other.size, 0);
      capacity = std::exchange(other.capacity, 0);
      pool = std::exchange(other.pool, nullptr);
    }
    return *this;
  }
  ~Bytes() { release(); }
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }

 private:
  void release();
};

// The buffers of bigger entries, reused from file to file: fresh memory for
// every file costs a page fault for each of its pages, more than reading the
// file does. Keeps at most kKept bytes idle, the oldest going first.
class BufferPool {
 public:
  Bytes take(std::size_t size) {
    if (size < kPooledFrom || size > kPooledUpTo) {
      return Bytes(std::make_unique_for_overwrite<std::uint8_t[]>(size), size, size, nullptr);
    }
    {
      std::lock_guard lock(mutex_);
      // The closest fit, and none so much bigger that the memory held is
      // far more than what the entry was counted for.
      auto best = idle_.end();
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (it->capacity >= size && it->capacity <= size + size / 4 + kGrain &&
            (best == idle_.end() || it->capacity < best->capacity)) {
          best = it;
        }
      }
      if (best != idle_.end()) {
        Bytes out(std::move(best->data), size, best->capacity, this);
        kept_ -= best->capacity;
        idle_.erase(best);
        return out;
      }
    }
    const std::size_t capacity = (size + kGrain - 1) / kGrain * kGrain;
    return Bytes(std::make_unique_for_overwrite<std::uint8_t[]>(capacity), size, capacity, this);
  }

  void give(std::unique_ptr<std::uint8_t[]> data, std::size_t capacity) {
    std::lock_guard lock(mutex_);
    while (!idle_.empty() && kept_ + capacity > kKept) {
      kept_ -= idle_.front().capacity;
      idle_.pop_front();
    }
    kept_ += capacity;
    idle_.push_back({std::move(data), capacity});
  }

 private:
  static constexpr std::size_t kPooledFrom = std::size_t{32} << 10;
  static constexpr std::size_t kPooledUpTo = std::size_t{2} << 20;
  static constexpr std::size_t kGrain = std::size_t{16} << 10;
  static constexpr std::size_t kKept = std::size_t{16} << 20;
  struct Idle {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity;
  };
  std::mutex mutex_;
  std::deque<Idle> idle_;
  std::size_t kept_ = 0;
};

void Bytes::release() {
  if (pool != nullptr && data) pool->give(std::move(data), capacity);
  data.reset();
  pool = nullptr;
}

// What the walk and the read tasks hand the writer for one node.
struct PreparedEntry {
  enum class Type { Folder, Whole, Streamed };
  Type type = Type::Folder;
  std::string_view name;
  zip::DosDateTime modified{};
  Bytes content{};  // Whole: in the compression's method
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::shared_ptr<PieceQueue> pieces{};  // Streamed
  Permits reservation{};                 // returned when the entry is dropped
};

// Everything one compression shares between the walk, the read tasks and the writer.
class Compression {
 public:
  Compression(const ZipOptions& options, std::uint64_t budget, std::size_t processors, std::uint64_t total)
      : method(options.method),
        option(options.option),
        whole_file_limit(options.limits.whole_file_limit),
        budget(budget),
        memory(budget),
        cpu(processors),
        total(total),
        progress(options.progress, total),
        outer_stop_(options.stop, Abort{this}) {}

  const CompressionMethod method;
  const DeflateOption option;
  const std::uint64_t whole_file_limit;
  const std::uint64_t budget;
  // Before everything that holds entries, so that it outlives their buffers.
  BufferPool buffers;
  Semaphore memory;
  Semaphore cpu;
  const std::uint64_t total;
  utils::ProgressCounter progress;

  std::stop_token stop_token() const { return abort_.get_token(); }
  bool stopped() const { return abort_.stop_requested(); }

  // The first failure wins; it stops everything.
  void fail(CompressorError error) {
    {
      std::lock_guard lock(error_mutex_);
      if (!error_) error_ = std::move(error);
    }
    abort_.request_stop();
  }
  std::optional<CompressorError> error() {
    std::lock_guard lock(error_mutex_);
    return error_;
  }

  void send(std::size_t index, PreparedEntry entry) {
    std::vector<PreparedEntry> one;
    one.push_back(std::move(entry));
    send_all(index, std::move(one));
  }
  // Entries with consecutive indexes from one batch, handed over at once. The
  // writer is woken only by the entry it waits for: waking it for every other
  // one that arrives costs more than a small file's compression.
  void send_all(std::size_t first, std::vector<PreparedEntry> entries) {
    bool awaited = false;
    {
      std::lock_guard lock(channel_mutex_);
      for (std::size_t i = 0; i < entries.size(); ++i) ready_.emplace(first + i, std::move(entries[i]));
      awaited = awaited_ >= first && awaited_ < first + entries.size();
    }
    if (awaited) arrived_.notify_one();
  }
  // The entry of `index` once it has arrived; nullopt when stopped first.
  std::optional<PreparedEntry> receive(std::size_t index) {
    std::unique_lock lock(channel_mutex_);
    awaited_ = index;
    if (!arrived_.wait(lock, stop_token(), [&] { return ready_.contains(index); })) return std::nullopt;
    auto node = ready_.extract(index);
    return std::move(node.mapped());
  }

  void count(std::string_view name) { progress.count(name); }

 private:
  struct Abort {
    Compression* self;
    void operator()() const { self->abort_.request_stop(); }
  };

  std::stop_source abort_;
  std::mutex error_mutex_;
  std::optional<CompressorError> error_;
  std::mutex channel_mutex_;
  std::condition_variable_any arrived_;
  std::map<std::size_t, PreparedEntry> ready_;
  std::size_t awaited_ = 0;
  std::stop_callback<Abort> outer_stop_;
};

// Per thread, reused from file to file so that reading and compressing many
// small files costs no fresh memory each; given back after a bigger file.
class Scratch {
 public:
  std::uint8_t* get(std::size_t size) {
    if (size > capacity_) {
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
    return data_.get();
  }
  void trim() {
    if (capacity_ > kScratchKept) {
      data_.reset();
      capacity_ = 0;
    }
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

Bytes copy_of(BufferPool& pool, std::span<const std::uint8_t> bytes) {
  Bytes out = pool.take(bytes.size());
  if (!bytes.empty()) std::memcpy(out.data.get(), bytes.data(), bytes.size());
  return out;
}

// One file read whole and compressed in memory; nullopt when stopped.
IoResult<std::optional<PreparedEntry>> read_whole(Compression& c, const utils::ProjectFileTree& node,
                                                  Permits reservation) {
  thread_local Scratch input_scratch;
  thread_local Scratch output_scratch;
  auto opened = base::open_regular_file(node.absolute_path);
  if (!opened) return std::unexpected(opened.error());
  auto& [fd, st] = *opened;
  const auto expected = static_cast<std::size_t>(st.st_size);
  // Stored content is read straight into the entry's own buffer.
  Bytes stored;
  std::uint8_t* buffer = nullptr;
  if (c.method == CompressionMethod::Stored) {
    stored = c.buffers.take(expected);
    buffer = stored.data.get();
  } else {
    buffer = input_scratch.get(expected);
  }
  auto n = read_some(fd.get(), buffer, expected, node.absolute_path);
  if (!n) return std::unexpected(n.error());
  std::span<const std::uint8_t> bytes(buffer, *n);
  // A file that grew since it was measured is read to its end, within bounds.
  std::vector<std::uint8_t> grown;
  if (*n == expected) {
    std::uint8_t probe[64 << 10];
    for (;;) {
      auto more = read_some(fd.get(), probe, sizeof probe, node.absolute_path);
      if (!more) return std::unexpected(more.error());
      if (*more == 0) break;
      if (grown.empty()) grown.assign(bytes.begin(), bytes.end());
      if (grown.size() + *more > c.whole_file_limit) {
        return base::io_error(IoErrorKind::InvalidData,
                              fmt::format("read {}: the file grew past {} bytes while it was read",
                                          node.absolute_path.string(), c.whole_file_limit));
      }
      grown.insert(grown.end(), probe, probe + *more);
    }
    if (!grown.empty()) bytes = grown;
  }
  if (c.stopped()) return std::nullopt;

  PreparedEntry entry{.type = PreparedEntry::Type::Whole, .name = node.relative_path, .modified = dos_time_of(st)};
  entry.crc = zip::crc32(bytes);
  entry.size = bytes.size();
  if (c.method == CompressionMethod::Deflate) {
    const std::size_t bound = zip::deflate_bound(bytes.size());
    auto compressed = zip::deflate_whole(bytes, c.option, std::span(output_scratch.get(bound), bound));
    if (!compressed) return std::unexpected(compressed.error());
    entry.content = copy_of(c.buffers, {output_scratch.get(bound), *compressed});
  } else if (!grown.empty() || *n != expected) {
    entry.content = copy_of(c.buffers, bytes);
  } else {
    entry.content = std::move(stored);
  }
  input_scratch.trim();
  output_scratch.trim();
  reservation.shrink_to(reservation_permits(entry.content.capacity, c.budget));
  entry.reservation = std::move(reservation);
  return entry;
}

IoResult<void> read_streamed(Compression& c, std::size_t index, const utils::ProjectFileTree& node, Permits cpu,
                             Permits reservation) {
  auto opened = base::open_regular_file(node.absolute_path);
  if (!opened) return std::unexpected(opened.error());
  auto& [fd, st] = *opened;
  std::optional<zip::DeflateStream> deflater;
  if (c.method == CompressionMethod::Deflate) {
    auto created = zip::DeflateStream::create(c.option);
    if (!created) return std::unexpected(created.error());
    deflater.emplace(std::move(*created));
  }
  auto pieces = std::make_shared<PieceQueue>();
  // The writer may start on the entry at once; the pieces follow.
  c.send(index, {.type = PreparedEntry::Type::Streamed,
                 .name = node.relative_path,
                 .modified = dos_time_of(st),
                 .size = static_cast<std::uint64_t>(st.st_size),
                 .pieces = pieces,
                 .reservation = std::move(reservation)});
  std::vector<std::uint8_t> input(kStreamPiece);
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  for (;;) {
    auto n = read_some(fd.get(), input.data(), input.size(), node.absolute_path);
    if (!n) return std::unexpected(n.error());
    const auto piece = std::span(input).first(*n);
    crc = zip::crc32(piece, crc);
    size += *n;
    std::vector<std::uint8_t> out;
    if (deflater) {
      auto r = *n == 0 ? deflater->finish(out) : deflater->write(piece, out);
      if (!r) return r;
    } else {
      out.assign(piece.begin(), piece.end());
    }
    if (!out.empty() && !pieces->push(std::move(out), c.stop_token())) return {};
    if (*n == 0) break;
  }
  pieces->end(crc, size);
  cpu.release();
  c.count(node.relative_path);
  return {};
}

// Files with consecutive indexes read by one task: small files, many of them
// (a project has a .meta file beside every asset), would otherwise each cost
// a hand-off to a worker, to the walk and to the writer.
struct ReadBatch {
  struct File {
    const utils::ProjectFileTree* node;
    Permits reservation;
  };
  std::size_t first = 0;
  std::vector<File> files;
  std::uint64_t bytes = 0;
  Permits cpu;
};

// Small files go into batches of up to this many bytes or files.
constexpr std::uint64_t kBatchedUpTo = std::uint64_t{64} << 10;
constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 10;
constexpr std::size_t kBatchFiles = 64;

IoResult<void> read_batch(Compression& c, ReadBatch& batch) {
  std::vector<PreparedEntry> entries;
  entries.reserve(batch.files.size());
  for (auto& file : batch.files) {
    auto entry = read_whole(c, *file.node, std::move(file.reservation));
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return {};
    entries.push_back(std::move(**entry));
  }
  batch.cpu.release();
  c.send_all(batch.first, std::move(entries));
  for (const auto& file : batch.files) c.count(file.node->relative_path);
  return {};
}

// One read task: its failure, or an exception, stops the compression.
template <class F>
void read_task(Compression& c, const utils::ProjectFileTree& node, F&& read) {
  if (c.stopped()) return;
  try {
    if (auto r = read(); !r) c.fail(CompressorError(Kind::Io, r.error()));
  } catch (const std::exception& e) {
    c.fail(CompressorError(
        Kind::Join, IoError(IoErrorKind::Other, fmt::format("reading {} failed: {}", node.relative_path, e.what()))));
  }
}

IoResult<void> write_entry(Compression& c, zip::ZipWriter& writer, PreparedEntry& entry) {
  const zip::EntryHeader header{
      .name = std::string(entry.name),
      .method = c.method == CompressionMethod::Deflate ? zip::WriteMethod::Deflate : zip::WriteMethod::Stored,
      .option = c.option,
      .modified = entry.modified};
  switch (entry.type) {
    case PreparedEntry::Type::Folder: return writer.add(header, {});
    case PreparedEntry::Type::Whole: return writer.add_prepared(header, entry.content.span(), entry.crc, entry.size);
    case PreparedEntry::Type::Streamed: break;
  }
  if (auto r = writer.begin_streamed(header, entry.size >= kStreamZip64From); !r) return r;
  while (auto piece = entry.pieces->pop(c.stop_token())) {
    if (auto r = writer.write_streamed(*piece); !r) return r;
  }
  // Stopped: the compression's error (if any) says why; nothing more is written.
  if (!entry.pieces->ended()) return base::io_error(IoErrorKind::Interrupted, "stopped");
  return writer.end_streamed(entry.pieces->crc(), entry.pieces->size());
}

// Starts the disk's writes of the archive while it grows, so that the sync at
// the end waits for the last stretch only rather than for the whole archive.
// A hint: when the file cannot be opened for it, the sync does all the work.
class EarlyWriteback {
 public:
  explicit EarlyWriteback(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  void written(std::uint64_t size) {
    if (fd_.get() < 0 || size - started_ < kEvery) return;
    (void)::sync_file_range(fd_.get(), static_cast<off64_t>(started_), 0, SYNC_FILE_RANGE_WRITE);
    started_ = size;
  }

 private:
  static constexpr std::uint64_t kEvery = std::uint64_t{32} << 20;
  base::UniqueFd fd_;
  std::uint64_t started_ = 0;
};

// Writes the entries in index order as they arrive, then the central
// directory; true when the archive is complete.
bool write_archive(Compression& c, zip::ZipWriter& writer, EarlyWriteback& writeback) {
  const auto zip_failure = [&](const IoError& error) {
    c.fail(CompressorError(Kind::Zip, error.with_context("error writing the zip archive")));
  };
  try {
    for (std::size_t next = 0; next < c.total; ++next) {
      auto entry = c.receive(next);
      if (!entry) return false;
      if (auto r = write_entry(c, writer, *entry); !r) {
        if (!c.stopped()) zip_failure(r.error());
        return false;
      }
      writeback.written(writer.size());
    }
    // Only an archive that nothing stopped gets its directory.
    if (c.stopped()) return false;
    if (auto r = writer.finish(); !r) {
      zip_failure(r.error());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    c.fail(
        CompressorError(Kind::Join, IoError(IoErrorKind::Other, fmt::format("the zip writer failed: {}", e.what()))));
    return false;
  }
}

// Walks the tree in pre-order, handing out reads in walk order, until the end
// or a stop.
void walk(Compression& c, const utils::ProjectFileTree& tree, base::tasks::ThreadPool& pool,
          std::vector<base::tasks::TaskHandle<void>>& reads) {
  std::size_t index = 0;
  const auto start_time = zip::dos_date_time_local(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  ReadBatch batch;
  const auto submit_batch = [&] {
    if (batch.files.empty()) return;
    const auto& first = *batch.files.front().node;
    reads.push_back(pool.submit([&c, &first, batch = std::move(batch)]() mutable {
      read_task(c, first, [&] { return read_batch(c, batch); });
    }));
    batch = ReadBatch();
  };
  utils::for_each_below(tree, [&](const utils::ProjectFileTree& node) {
    if (c.stopped()) return;
    const std::size_t my_index = index++;
    struct stat st{};
    const bool measured = ::lstat(node.absolute_path.c_str(), &st) == 0;
    if (node.is_folder()) {
      submit_batch();
      c.send(my_index, {.type = PreparedEntry::Type::Folder,
                        .name = node.relative_path,
                        .modified = measured ? dos_time_of(st) : start_time});
      c.count(node.relative_path);
      return;
    }
    if (!measured) return c.fail(CompressorError(Kind::Io, os_error(errno, "metadata", node.absolute_path)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const bool streamed = size > c.whole_file_limit;
    const std::uint64_t permits = reservation_permits(
        streamed ? (kStreamDepth + 2) * zip::deflate_bound(kStreamPiece) : bytes_held(size, c.method), c.budget);
    if (streamed) {
      submit_batch();
      if (!c.cpu.acquire(1, c.stop_token())) return;
      Permits cpu(c.cpu, 1);
      if (!c.memory.acquire(permits, c.stop_token())) return;
      Permits reservation(c.memory, permits);
      reads.push_back(pool.submit([&c, my_index, &node, cpu = std::move(cpu),
                                   reservation = std::move(reservation)]() mutable {
        read_task(c, node, [&] { return read_streamed(c, my_index, node, std::move(cpu), std::move(reservation)); });
      }));
      return;
    }
    // A file that is not small is a batch of its own.
    if (size > kBatchedUpTo) submit_batch();
    if (batch.files.empty() || !c.memory.try_acquire(permits)) {
      // The walk holds the batch's reservations until it hands it out, so it
      // does so before it waits for memory, which only the reads give back.
      submit_batch();
      if (!c.cpu.acquire(1, c.stop_token())) return;
      batch.cpu = Permits(c.cpu, 1);
      batch.first = my_index;
      if (!c.memory.acquire(permits, c.stop_token())) return;
    }
    batch.files.push_back({&node, Permits(c.memory, permits)});
    batch.bytes += size;
    if (size > kBatchedUpTo || batch.bytes >= kBatchBytes || batch.files.size() >= kBatchFiles) submit_batch();
  });
  submit_batch();
}

}  // namespace

std::uint64_t memory_budget_permits(std::uint64_t available_bytes) {
  const double permits = static_cast<double>(available_bytes) / 10.0 * 0.8;
  const auto clamped = static_cast<std::uint64_t>(std::clamp(permits, 0.0, static_cast<double>(kMaxPermits)));
  return std::max<std::uint64_t>(clamped, 1);
}

std::uint64_t reservation_permits(std::uint64_t bytes, std::uint64_t budget) {
  const std::uint64_t permits = std::min(bytes / 10, kMaxPermits - 1) + 1;
  return std::min(permits, budget);
}

std::optional<std::uint64_t> available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  return std::nullopt;
}

std::expected<void, CompressorError> create_zip(const brumo_vpm::io::EnvironmentIo& data, const fs::path& archive_path,
                                                const utils::ProjectFileTree& tree, const ZipOptions& options) {
  const std::uint64_t total = tree.count_all();
  const std::uint64_t budget =
      memory_budget_permits(options.limits.available_memory.value_or(available_memory().value_or(0)));
  const unsigned hardware = base::tasks::usable_processors();
  const std::size_t processors = std::max<std::size_t>(1, options.limits.processors.value_or(hardware));
  Compression c(options, budget, processors, total);
  c.progress.report(0, "Collecting files");

  const std::shared_ptr<const brumo_vpm::io::EnvironmentIo> io =
      options.io ? options.io : std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(archive_path.parent_path());
  // Written under a temporary name that a start after a kill removes, and
  // named as the archive only once it is whole.
  auto entry = brumo_vpm::io::TemporaryEntry::beside(data, archive_path, brumo_vpm::io::TemporaryEntry::Kind::File);
  if (!entry) return io_failure(entry.error());
  // Locked while written, as every file of ours being written is.
  auto file =
      io->open_with_options({.read = true, .write = true, .create_new = true, .writer_lock = true}, entry->path());
  if (!file) return io_failure(file.error());
  const auto discard = [&] {
    (void)(*file)->close();
    (void)io->remove_file(entry->path());
    (void)entry->discard();
  };

  base::log_info(kLogTarget, "Using {:.2f} GB soft memory limit for compression",
                 static_cast<double>(budget) * 10 / 1024 / 1024 / 1024);

  zip::ZipWriter writer(**file);
  const auto resolved_temp = io->resolve(entry->path());
  EarlyWriteback writeback(resolved_temp ? *resolved_temp : fs::path());
  bool complete = false;
  {
    // The writer's own thread, and one for each read allowed at once.
    base::tasks::ThreadPool pool(processors + 1);
    auto writing = pool.submit([&] { complete = write_archive(c, writer, writeback); });
    std::vector<base::tasks::TaskHandle<void>> reads;
    try {
      walk(c, tree, pool, reads);
    } catch (const std::exception& e) {
      // The writer would otherwise wait for entries that never come.
      c.fail(CompressorError(Kind::Join, IoError(IoErrorKind::Other, fmt::format("the walk failed: {}", e.what()))));
    }
    for (auto& read : reads) read.wait();
    if (!c.stopped()) c.progress.report(total, "finalizing...");
    writing.wait();
  }
  if (auto error = c.error()) {
    discard();
    return std::unexpected(*error);
  }
  if (!complete || options.stop.stop_requested()) {
    discard();
    return io_failure(base::tasks::interrupted());
  }
  const auto finish = [&]() -> IoResult<void> {
    if (auto r = (*file)->sync_all(); !r) return r;
    if (auto r = (*file)->close(); !r) return r;
    return entry->finish();
  };
  if (auto r = finish(); !r) {
    discard();
    return io_failure(r.error());
  }
  return {};
}

}  // namespace quelb::compressor
