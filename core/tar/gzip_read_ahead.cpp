#include "core/tar/gzip_read_ahead.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/zip/inflater.hpp"

namespace brumo_vpm::tar {

namespace {

// The inflater hands over its output in pieces of about 1 MiB; this many of
// them may wait for the reader.
constexpr std::size_t kMaxPieces = 6;
// A read waits for this much decoded output (or all it asked for) rather
// than answering with a few bytes.
constexpr std::size_t kEnoughToAnswer = std::size_t{256} << 10;
constexpr std::size_t kInputBuffer = std::size_t{64} << 10;

constexpr std::uint8_t kFlagText = 0x01;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
constexpr std::size_t kFixedHeader = 10;

// The length of a gzip member header at the start of `bytes` that zlib reads
// without a word: Deflate, no flags but text, name and comment, the name and
// comment complete within `bytes`. Nothing for any other start.
std::optional<std::size_t> plain_header_length(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFixedHeader || bytes[0] != 0x1f || bytes[1] != 0x8b || bytes[2] != 8) return std::nullopt;
  const std::uint8_t flags = bytes[3];
  if ((flags & ~(kFlagText | kFlagName | kFlagComment)) != 0) return std::nullopt;
  std::size_t at = kFixedHeader;
  for (const std::uint8_t field : {kFlagName, kFlagComment}) {
    if ((flags & field) == 0) continue;
    const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), std::uint8_t{0});
    if (end == bytes.end()) return std::nullopt;
    at = static_cast<std::size_t>(end - bytes.begin()) + 1;
  }
  return at;
}

base::IoError gave_up_error() {
  return base::IoError(base::IoErrorKind::Other, "the gzip read-ahead stopped; decode from the start instead");
}

}  // namespace

struct GzipReadAhead::State {
  explicit State(zip::ByteSource& source) : source(source) {}

  struct Piece {
    std::vector<std::uint8_t> bytes;
    // Decoded after the source had ended: the stream might have run on past
    // the end of the input, which the inflater only finds when it ends.
    bool provisional = false;
  };

  zip::ByteSource& source;
  std::jthread thread;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Piece> pieces;
  std::vector<Piece> spare;
  // Bytes of pieces.front() already read.
  std::size_t front_read = 0;
  // Bytes in the pieces that are not provisional and not yet read.
  std::uint64_t ready = 0;
  bool ended = false;
  bool stopping = false;
  bool gave_up = false;

  // The thread's own: the source has answered with its end.
  bool source_ended = false;

  // The compressed bytes after the gzip header, then the rest of the source.
  class Input final : public zip::ByteSource {
   public:
    explicit Input(State& s) : s_(s) {}
    std::span<const std::uint8_t> buffered;
    base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override {
      if (!buffered.empty()) {
        const std::size_t n = std::min(size, buffered.size());
        std::memcpy(buffer, buffered.data(), n);
        buffered = buffered.subspan(n);
        return n;
      }
      auto got = s_.source.read(buffer, size);
      if (got && *got == 0) s_.source_ended = true;
      return got;
    }

   private:
    State& s_;
  };

  class Output final : public zip::ByteSink {
   public:
    explicit Output(State& s) : s_(s) {}
    base::IoResult<void> write(std::span<const std::uint8_t> bytes) override { return s_.put(bytes); }

   private:
    State& s_;
  };

  base::IoResult<void> put(std::span<const std::uint8_t> bytes) {
    Piece piece;
    {
      std::unique_lock lock(mutex);
      // Output after the end of the source is at most the inflater's last
      // piece and what a few bytes decode to; it never waits for room, since
      // the reader may not take a byte of it before the inflater has ended.
      changed.wait(lock, [&] { return stopping || source_ended || pieces.size() < kMaxPieces; });
      if (stopping) return std::unexpected(base::IoError(base::IoErrorKind::Interrupted, "stopped"));
      if (!spare.empty()) {
        piece = std::move(spare.back());
        spare.pop_back();
      }
    }
    piece.bytes.assign(bytes.begin(), bytes.end());
    piece.provisional = source_ended;
    std::lock_guard lock(mutex);
    if (!piece.provisional) ready += bytes.size();
    pieces.push_back(std::move(piece));
    changed.notify_all();
    return {};
  }

  void run() {
    std::vector<std::uint8_t> head(kInputBuffer);
    std::size_t have = 0;
    while (have < head.size()) {
      auto got = source.read(head.data() + have, head.size() - have);
      if (!got || *got == 0) break;
      have += *got;
      if (plain_header_length({head.data(), have})) break;
    }
    const auto header = plain_header_length({head.data(), have});
    if (!header) return finish(false);
    Input input(*this);
    input.buffered = std::span(head).subspan(*header, have - *header);
    Output output(*this);
    zip::Inflater inflater(zip::DeflateFormat::Deflate);
    auto inflated = inflater.inflate(input, output, std::numeric_limits<std::uint64_t>::max());
    finish(inflated.has_value());
  }

  // A stream that ended well ran on no further than the input: what was
  // decoded after the source's end is good. Otherwise it is dropped.
  void finish(bool inflated) {
    std::lock_guard lock(mutex);
    for (auto it = pieces.begin(); it != pieces.end();) {
      if (!it->provisional) {
        ++it;
      } else if (inflated) {
        it->provisional = false;
        ready += it->bytes.size();
        ++it;
      } else {
        it = pieces.erase(it);
      }
    }
    ended = true;
    changed.notify_all();
  }
};

GzipReadAhead::GzipReadAhead(zip::ByteSource& compressed) : state_(std::make_unique<State>(compressed)) {}

GzipReadAhead::~GzipReadAhead() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

bool GzipReadAhead::gave_up() const {
  std::lock_guard lock(state_->mutex);
  return state_->gave_up;
}

base::IoResult<std::size_t> GzipReadAhead::read(std::uint8_t* buffer, std::size_t size) {
  State& s = *state_;
  if (size == 0) return 0;
  if (!s.thread.joinable()) s.thread = std::jthread([&s] { s.run(); });
  std::unique_lock lock(s.mutex);
  if (s.gave_up) return std::unexpected(gave_up_error());
  const std::uint64_t wanted = std::min<std::uint64_t>(size, kEnoughToAnswer);
  // With the pieces all full the thread waits for the reader, whatever it asked for.
  s.changed.wait(lock, [&] { return s.ended || s.ready > wanted || (s.pieces.size() >= kMaxPieces && s.ready > 1); });
  // Only bytes followed by one more decoded byte.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, s.ready == 0 ? 0 : s.ready - 1));
  if (n == 0) {
    s.gave_up = true;
    return std::unexpected(gave_up_error());
  }
  std::size_t done = 0;
  while (done < n) {
    State::Piece& front = s.pieces.front();
    const std::size_t take = std::min(n - done, front.bytes.size() - s.front_read);
    std::memcpy(buffer + done, front.bytes.data() + s.front_read, take);
    done += take;
    s.front_read += take;
    if (s.front_read == front.bytes.size()) {
      s.spare.push_back(std::move(front));
      s.pieces.pop_front();
      s.front_read = 0;
    }
  }
  s.ready -= n;
  s.changed.notify_all();
  return n;
}

}  // namespace brumo_vpm::tar
