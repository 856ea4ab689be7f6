/*
 * Builds and chains I/O errors. An OS error code is turned into a kind and a message that carries
 * strerror's text, and with_context then wraps an error as it travels up, keeping the whole
 * earlier error behind a shared, constant pointer. The describe method walks that chain to produce
 * one line of text.
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace base {

std::string_view to_string(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only when the value matches no enumerator, for example after a cast from an integer.
  return "Other";
}

IoErrorKind kind_from_errno(int os_error) {
  switch (os_error) {
    case ENOENT: return IoErrorKind::NotFound;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EEXIST:
    case ENOTEMPTY: return IoErrorKind::AlreadyExists;
    case EINVAL:
    case ENAMETOOLONG:
    case EISDIR:
    case ELOOP: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    // Where the two constants are equal, a second label with the same value would not compile,
    // hence the preprocessor guard.
    case EOPNOTSUPP:
#endif
    case EXDEV: return IoErrorKind::Unsupported;
    case EILSEQ: return IoErrorKind::InvalidData;
    default: return IoErrorKind::Other;
  }
}

IoError::IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

IoError IoError::from_errno(int os_error, std::string_view context) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(os_error, buffer, sizeof buffer);
  std::string message = context.empty() ? fmt::format("{} (os error {})", text, os_error)
                                        : fmt::format("{}: {} (os error {})", context, text, os_error);
  IoError error(kind_from_errno(os_error), std::move(message));
  error.os_error_ = os_error;
  return error;
}

// The caller's context is built before errno is read here, so building it must not make calls that
// change errno.
IoError IoError::last_os_error(std::string_view context) { return from_errno(errno, context); }

IoError IoError::with_context(std::string_view context) const {
  IoError outer(kind_, fmt::format("{}: {}", context, message_));
  outer.os_error_ = os_error_;
  // The copy includes this error's own inner pointer, so repeated wrapping grows a chain with the
  // newest context outermost.
  outer.inner_ = std::make_shared<const IoError>(*this);
  return outer;
}

IoError& IoError::set_inner(IoError inner) {
  inner_ = std::make_shared<const IoError>(std::move(inner));
  return *this;
}

std::string IoError::describe() const {
  std::string text = message_;
  // Wrapping "missing" with "open" gives "open: missing", which already ends in the inner text, so
  // nothing is added. After set_inner, "a" with inner "b" has no such ending and becomes "a: b".
  for (const IoError* e = inner(); e != nullptr; e = e->inner()) {
    // with_context already folds the inner message into the outer one.
    if (text.size() >= e->message().size() &&
        text.compare(text.size() - e->message().size(), std::string::npos, e->message()) == 0) {
      continue;
    }
    text += ": ";
    text += e->message();
  }
  return text;
}

}  // namespace base
