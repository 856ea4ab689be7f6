#include "core/tar/gzip.hpp"

#include <zlib.h>

#include <array>
#include <limits>

#include <fmt/format.h>

namespace brumo_vpm::tar {

namespace {

// zlib's window bits for the gzip wrapper only (no raw or zlib streams).
constexpr int kGzipWindowBits = 15 + 16;

base::IoError zlib_error(const z_stream& stream, int code, std::string_view what) {
  const char* text = stream.msg != nullptr ? stream.msg : zError(code);
  return base::IoError(base::IoErrorKind::InvalidData, fmt::format("{}: {}", what, text));
}

// zlib counts in uInt; larger requests are served in pieces.
uInt clamp_to_uint(std::size_t size) {
  return static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
}

}  // namespace

struct GzipDecoder::State {
  explicit State(zip::ByteSource& source) : source(source) {}
  ~State() {
    if (initialised) inflateEnd(&stream);
  }

  zip::ByteSource& source;
  z_stream stream{};
  bool initialised = false;
  bool input_ended = false;
  // A member has started (its first byte was handed to zlib) and not ended.
  bool in_member = false;
  bool finished = false;
  std::array<std::uint8_t, kInputBuffer> input{};

  // Refills the input buffer when it is empty; false once the source is done.
  base::IoResult<bool> fill() {
    if (stream.avail_in > 0) return true;
    if (input_ended) return false;
    auto got = source.read(input.data(), input.size());
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) {
      input_ended = true;
      return false;
    }
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(*got);
    return true;
  }
};

GzipDecoder::GzipDecoder(zip::ByteSource& compressed) : state_(std::make_unique<State>(compressed)) {}
GzipDecoder::~GzipDecoder() = default;

base::IoResult<std::size_t> GzipDecoder::read(std::uint8_t* buffer, std::size_t size) {
  State& s = *state_;
  if (size == 0 || s.finished) return 0;
  if (!s.initialised) {
    if (inflateInit2(&s.stream, kGzipWindowBits) != Z_OK) {
      return base::io_error(base::IoErrorKind::Other, "cannot start the gzip decoder");
    }
    s.initialised = true;
  }
  s.stream.next_out = buffer;
  s.stream.avail_out = clamp_to_uint(size);
  const uInt wanted = s.stream.avail_out;
  while (s.stream.avail_out == wanted) {
    auto more = s.fill();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      if (s.in_member) return base::io_error(base::IoErrorKind::UnexpectedEof, "gzip stream ended early");
      s.finished = true;
      break;
    }
    s.in_member = true;
    const int code = inflate(&s.stream, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      // The next member, if any, starts with the next input byte.
      s.in_member = false;
      if (inflateReset(&s.stream) != Z_OK) return std::unexpected(zlib_error(s.stream, code, "gzip"));
      continue;
    }
    if (code == Z_BUF_ERROR) continue;  // needs more input
    if (code != Z_OK) return std::unexpected(zlib_error(s.stream, code, "corrupt gzip stream"));
  }
  return wanted - s.stream.avail_out;
}

struct GzipEncoder::State {
  explicit State(zip::ByteSink& out) : out(out) {}
  ~State() {
    if (initialised) deflateEnd(&stream);
  }

  zip::ByteSink& out;
  z_stream stream{};
  bool initialised = false;
  bool finished = false;
  std::array<std::uint8_t, 64 * 1024> output{};

  base::IoResult<void> run(int flush) {
    for (;;) {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      const int code = deflate(&stream, flush);
      if (code == Z_STREAM_ERROR) return base::io_error(base::IoErrorKind::Other, "gzip encoder failed");
      const std::size_t produced = output.size() - stream.avail_out;
      if (produced > 0) {
        if (auto written = out.write(std::span(output.data(), produced)); !written) return written;
      }
      if (flush == Z_FINISH ? code == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) return {};
    }
  }
};

GzipEncoder::GzipEncoder(zip::ByteSink& out, int level) : state_(std::make_unique<State>(out)) {
  // Without a header of our own zlib writes no file name, a zero time and the
  // Unix system byte, so equal input gives equal bytes.
  state_->initialised =
      deflateInit2(&state_->stream, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}
GzipEncoder::~GzipEncoder() = default;

base::IoResult<void> GzipEncoder::write(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (!s.initialised || s.finished) return base::io_error(base::IoErrorKind::Other, "gzip encoder is not open");
  while (!bytes.empty()) {
    const uInt piece = clamp_to_uint(bytes.size());
    s.stream.next_in = const_cast<std::uint8_t*>(bytes.data());
    s.stream.avail_in = piece;
    if (auto ran = s.run(Z_NO_FLUSH); !ran) return ran;
    bytes = bytes.subspan(piece);
  }
  return {};
}

base::IoResult<void> GzipEncoder::finish() {
  State& s = *state_;
  if (!s.initialised || s.finished) return base::io_error(base::IoErrorKind::Other, "gzip encoder is not open");
  s.stream.next_in = nullptr;
  s.stream.avail_in = 0;
  s.finished = true;
  return s.run(Z_FINISH);
}

std::string gzip_bytes(std::string_view bytes, int level) {
  zip::StringSink sink;
  GzipEncoder encoder(sink, level);
  // Writing into memory cannot fail.
  (void)encoder.write(bytes);
  (void)encoder.finish();
  return std::move(sink.text);
}

}  // namespace brumo_vpm::tar
