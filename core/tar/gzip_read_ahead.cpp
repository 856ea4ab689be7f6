#include "core/tar/gzip_read_ahead.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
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
    // Decoded after the inflater met the end of its input: the stream might
    // have run on past it, which the inflater only finds when it ends.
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

  // The thread's own: the inflater has been told its input ended.
  bool input_ended = false;

  // The source as the inflater reads it: the bytes after the gzip header,
  // never the last kWithheld bytes of the source. zlib, once it has taken
  // the source's last byte, may end up unable to give out what it decodes
  // after that: GzipDecoder fails a read that finds the input at its end
  // before asking zlib for what zlib still holds. So everything handed out
  // must come from before the last byte, and a member that is whole ends its
  // Deflate data 8 bytes (the trailer) before the end of the source or
  // earlier, so the inflater still reaches its end.
  class Input final : public zip::ByteSource {
   public:
    static constexpr std::size_t kWithheld = 8;

    explicit Input(State& s) : s_(s), buffer_(kInputBuffer) {}

    // Reads the source until `enough` says the buffered bytes from the start
    // are enough, the buffer is full or the source ends.
    template <class Enough>
    void fill_until(Enough&& enough) {
      while (!ended_ && !enough(std::span<const std::uint8_t>(buffer_.data(), length_))) {
        if (!refill()) return;
      }
    }
    std::span<const std::uint8_t> buffered() const { return {buffer_.data() + position_, length_ - position_}; }
    void skip(std::size_t n) { position_ += n; }

    base::IoResult<std::size_t> read(std::uint8_t* out, std::size_t size) override {
      for (;;) {
        const std::size_t held = length_ - position_;
        if (held > kWithheld) {
          const std::size_t n = std::min(size, held - kWithheld);
          std::memcpy(out, buffer_.data() + position_, n);
          position_ += n;
          return n;
        }
        if (error_) return std::unexpected(*error_);
        if (ended_) {
          s_.input_ended = true;
          return 0;
        }
        if (size > 2 * kWithheld) {
          // Straight into the inflater's buffer, behind the bytes held back,
          // and the last few of them back into ours.
          std::memcpy(out, buffer_.data() + position_, held);
          auto got = s_.source.read(out + held, size - held);
          if (!got || *got == 0) {
            if (!got) error_ = std::move(got.error());
            ended_ = true;
            continue;
          }
          const std::size_t total = held + *got;
          const std::size_t handed = total > kWithheld ? total - kWithheld : 0;
          std::memcpy(buffer_.data(), out + handed, total - handed);
          position_ = 0;
          length_ = total - handed;
          if (handed != 0) return handed;
          continue;
        }
        std::memmove(buffer_.data(), buffer_.data() + position_, held);
        length_ = held;
        position_ = 0;
        refill();
      }
    }

   private:
    bool refill() {
      auto got = s_.source.read(buffer_.data() + length_, buffer_.size() - length_);
      if (!got) {
        error_ = std::move(got.error());
        ended_ = true;
      } else if (*got == 0) {
        ended_ = true;
      } else {
        length_ += *got;
      }
      return !ended_ && length_ < buffer_.size();
    }

    State& s_;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    bool ended_ = false;
    std::optional<base::IoError> error_;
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
      // Output after the end of the input is at most the inflater's last
      // piece and what a few bytes decode to; it never waits for room, since
      // the reader may not take a byte of it before the inflater has ended.
      changed.wait(lock, [&] { return stopping || input_ended || pieces.size() < kMaxPieces; });
      if (stopping) return std::unexpected(base::IoError(base::IoErrorKind::Interrupted, "stopped"));
      if (!spare.empty()) {
        piece = std::move(spare.back());
        spare.pop_back();
      }
    }
    piece.bytes.assign(bytes.begin(), bytes.end());
    piece.provisional = input_ended;
    std::lock_guard lock(mutex);
    if (!piece.provisional) ready += bytes.size();
    pieces.push_back(std::move(piece));
    changed.notify_all();
    return {};
  }

  void run() {
    Input input(*this);
    input.fill_until([](std::span<const std::uint8_t> bytes) { return plain_header_length(bytes).has_value(); });
    const auto header = plain_header_length(input.buffered());
    if (!header) return finish(false);
    input.skip(*header);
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
  if (!s.thread.joinable() && !s.ended) {
    try {
      s.thread = std::jthread([&s] { s.run(); });
    } catch (const std::system_error&) {
      // No thread to be had: zlib does it all.
      std::lock_guard lock(s.mutex);
      s.ended = true;
    }
  }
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
