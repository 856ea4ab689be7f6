#include "core/zip/deflater.hpp"

#include <array>
#include <limits>

#include <libdeflate.h>
#include <zlib.h>

namespace brumo_vpm::zip {

using base::IoError;
using base::IoErrorKind;
using base::IoResult;

namespace {

// libdeflate's levels run to 12; one compressor per level and thread.
constexpr int kMaxLevel = 12;

struct Compressors {
  Compressors() = default;
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;
  ~Compressors() {
    for (auto* c : by_level) {
      if (c != nullptr) libdeflate_free_compressor(c);
    }
  }
  std::array<libdeflate_compressor*, kMaxLevel + 1> by_level{};
};

libdeflate_compressor* compressor_for(int level) {
  thread_local Compressors compressors;
  auto*& c = compressors.by_level[static_cast<std::size_t>(level)];
  if (c == nullptr) c = libdeflate_alloc_compressor(level);
  return c;
}

std::unexpected<IoError> zlib_failure(const z_stream& z, int code) {
  return std::unexpected(
      IoError(IoErrorKind::Other,
              std::string("deflate failed: ") + (z.msg != nullptr ? z.msg : "zlib error " + std::to_string(code))));
}

}  // namespace

// Measured on a typical project of 740 MB (scripts, scenes, textures, sounds,
// models): level 5 is the first whose archive is no larger than zlib's level
// 1, and level 10 takes a near-optimal parse, about 6 % smaller than zlib's
// level 9, at three times the work of level 9.
int whole_buffer_level(DeflateOption option) {
  switch (option) {
    case DeflateOption::Maximum: return 10;
    case DeflateOption::Fast: return 5;
    case DeflateOption::Normal: break;
  }
  return 6;
}

int stream_level(DeflateOption option) {
  switch (option) {
    case DeflateOption::Maximum: return 9;
    case DeflateOption::Fast: return 1;
    case DeflateOption::Normal: break;
  }
  return 6;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

std::size_t deflate_bound(std::size_t size) { return libdeflate_deflate_compress_bound(nullptr, size); }

namespace {

// Already compressed content (images, sounds, archives) costs a full search
// for matches that are not there, at every level. Two samples of it, from the
// start and the middle, each compressed fast, tell what a search would find:
// when neither gives back 2 %, the content goes into stored blocks, which is
// what the search would end with too. Smaller content is not worth the
// samples.
constexpr std::size_t kSample = std::size_t{8} << 10;
constexpr std::size_t kSampledFrom = 4 * kSample;

// The size of a sample compressed fast; its own size when that fails.
std::size_t sample_compressed(std::span<const std::uint8_t> sample, std::span<std::uint8_t> scratch) {
  auto* fast = compressor_for(1);
  if (fast == nullptr) return 0;
  const std::size_t n = libdeflate_deflate_compress(fast, sample.data(), sample.size(), scratch.data(), scratch.size());
  return n == 0 ? sample.size() : n;
}

enum class Sampled { Unsampled, Incompressible, Dense, Redundant };

// Dense content keeps more than half of a sample at level 1: sounds, raw
// images, meshes. It holds few long matches, so a deeper search finds little
// more; measured on a project's sounds and textures, level 2 leaves them
// about 2 % bigger than level 5 at 0.8 times its work. Where density does not
// matter, a head that compresses at all already says enough.
Sampled sample_content(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch, bool density_matters) {
  if (input.size() < kSampledFrom || scratch.size() < deflate_bound(kSample)) return Sampled::Unsampled;
  const auto judge = [](std::size_t n) {
    if (n * 100 > kSample * 98) return Sampled::Incompressible;
    return n * 2 > kSample ? Sampled::Dense : Sampled::Redundant;
  };
  const Sampled head = judge(sample_compressed(input.first(kSample), scratch));
  if (head == Sampled::Redundant || (head == Sampled::Dense && !density_matters)) return head;
  const Sampled middle = judge(sample_compressed(input.subspan((input.size() - kSample) / 2, kSample), scratch));
  // The more compressible of the two decides.
  return std::max(head, middle);
}

// The fastest option's level for dense content.
constexpr int kFastDenseLevel = 2;

}  // namespace

bool looks_incompressible(std::span<const std::uint8_t> input, std::span<std::uint8_t> scratch) {
  return sample_content(input, scratch, false) == Sampled::Incompressible;
}

int whole_buffer_level(std::span<const std::uint8_t> input, DeflateOption option, std::span<std::uint8_t> scratch) {
  switch (sample_content(input, scratch, option == DeflateOption::Fast)) {
    case Sampled::Incompressible: return 0;
    case Sampled::Dense:
      if (option == DeflateOption::Fast) return kFastDenseLevel;
      break;
    case Sampled::Unsampled:
    case Sampled::Redundant: break;
  }
  return whole_buffer_level(option);
}

IoResult<std::size_t> deflate_whole(std::span<const std::uint8_t> input, DeflateOption option,
                                    std::span<std::uint8_t> out) {
  // `out` holds the bound of all of the input, so it has room for a sample's.
  auto* compressor = compressor_for(whole_buffer_level(input, option, out));
  if (compressor == nullptr) return base::io_error(IoErrorKind::Other, "deflate failed: out of memory");
  const std::size_t n = libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size());
  // Within the bound the output always fits.
  if (n == 0) return base::io_error(IoErrorKind::Other, "deflate failed: the output did not fit its bound");
  return n;
}

IoResult<void> deflate_whole(std::span<const std::uint8_t> input, DeflateOption option,
                             std::vector<std::uint8_t>& out) {
  out.resize(deflate_bound(input.size()));
  auto n = deflate_whole(input, option, std::span(out));
  if (!n) return std::unexpected(n.error());
  out.resize(*n);
  return {};
}

struct DeflateStream::State {
  z_stream z{};
  bool done = false;
  // The stream's own level, and the one zlib works at now: 0 while the
  // pieces given do not compress.
  int level = 0;
  int current = 0;
  std::vector<std::uint8_t> scratch;
  ~State() { ::deflateEnd(&z); }
};

DeflateStream::DeflateStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeflateStream::~DeflateStream() = default;
DeflateStream::DeflateStream(DeflateStream&&) noexcept = default;
DeflateStream& DeflateStream::operator=(DeflateStream&&) noexcept = default;

IoResult<DeflateStream> DeflateStream::create(DeflateOption option) {
  auto state = std::make_unique<State>();
  state->level = state->current = stream_level(option);
  const int code = ::deflateInit2(&state->z, state->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) {
    // deflateEnd on a stream that never started is harmless.
    return zlib_failure(state->z, code);
  }
  state->scratch.resize(deflate_bound(kSample));
  return DeflateStream(std::move(state));
}

IoResult<void> DeflateStream::run(std::span<const std::uint8_t> input, int flush, std::vector<std::uint8_t>& out) {
  if (state_->done) return base::io_error(IoErrorKind::InvalidInput, "deflate stream already finished");
  z_stream& z = state_->z;
  std::size_t left = input.size();
  const std::uint8_t* next = input.data();
  for (;;) {
    // zlib counts in 32-bit units: feed at most 1 GiB at once.
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, std::size_t{1} << 30));
    z.next_in = const_cast<Bytef*>(next);
    z.avail_in = chunk;
    const bool last_chunk = chunk == left;
    const int mode = last_chunk ? flush : Z_NO_FLUSH;
    do {
      const std::size_t before = out.size();
      const std::size_t room = ::deflateBound(&z, z.avail_in) + 64;
      out.resize(before + room);
      z.next_out = out.data() + before;
      z.avail_out = static_cast<uInt>(room);
      const int code = ::deflate(&z, mode);
      out.resize(before + (room - z.avail_out));
      if (code == Z_STREAM_END) {
        state_->done = true;
        return {};
      }
      if (code != Z_OK && code != Z_BUF_ERROR) return zlib_failure(z, code);
    } while (z.avail_out == 0 || z.avail_in != 0);
    next += chunk;
    left -= chunk;
    if (last_chunk) return {};
  }
}

// A big file is often already compressed (a video, an archive) or holds such
// parts; each piece is judged as a whole buffer is, and zlib is switched to
// stored blocks while the pieces do not compress. What it holds of earlier
// pieces is first ended as a block of the old level, as zlib asks.
IoResult<void> DeflateStream::write(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
  if (state_->done) return base::io_error(IoErrorKind::InvalidInput, "deflate stream already finished");
  const int wanted = looks_incompressible(input, state_->scratch) ? 0 : state_->level;
  if (input.size() >= kSampledFrom && wanted != state_->current) {
    auto flushed = run({}, Z_BLOCK, out);
    if (!flushed) return flushed;
    z_stream& z = state_->z;
    // Nothing is pending after the flush; the room is for zlib's own check.
    const std::size_t before = out.size();
    constexpr std::size_t kRoom = 64;
    out.resize(before + kRoom);
    z.next_out = out.data() + before;
    z.avail_out = kRoom;
    const int code = ::deflateParams(&z, wanted, Z_DEFAULT_STRATEGY);
    out.resize(before + (kRoom - z.avail_out));
    if (code != Z_OK) return zlib_failure(z, code);
    state_->current = wanted;
  }
  return run(input, Z_NO_FLUSH, out);
}

IoResult<void> DeflateStream::finish(std::vector<std::uint8_t>& out) {
  auto r = run({}, Z_FINISH, out);
  if (r && !state_->done) return base::io_error(IoErrorKind::Other, "deflate failed: the stream did not end");
  return r;
}

}  // namespace brumo_vpm::zip
