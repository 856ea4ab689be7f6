#pragma once
// The I/O error every layer starts from: a kind that callers branch on, a message
// that names the operation and the path, the OS error code when there is one, and
// the error that caused it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

enum class IoErrorKind {
  NotFound,
  // A component of the path is a file: the name is not missing, the way to it
  // is wrong, and callers that take a missing file as "none" must not take this.
  NotADirectory,
  InvalidInput,
  InvalidData,
  AlreadyExists,
  UnexpectedEof,
  Interrupted,
  Unsupported,
  Other,
};

std::string_view to_string(IoErrorKind kind);

class IoError {
 public:
  IoError(IoErrorKind kind, std::string message);

  // An error from an OS call: the kind follows errno, the message is
  // "<context>: <strerror text> (os error N)".
  static IoError from_errno(int os_error, std::string_view context);
  // errno as it stands now.
  static IoError last_os_error(std::string_view context);

  IoErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::optional<int> os_error() const { return os_error_; }
  const IoError* inner() const { return inner_.get(); }

  // A new error of the same kind whose message puts `context` in front and keeps
  // this one as the inner error.
  IoError with_context(std::string_view context) const;
  IoError& set_inner(IoError inner);

  // The message followed by each inner message: "a: b: c".
  std::string describe() const;

 private:
  IoErrorKind kind_;
  std::string message_;
  std::optional<int> os_error_;
  std::shared_ptr<const IoError> inner_;
};

IoErrorKind kind_from_errno(int os_error);

template <class T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_error(IoErrorKind kind, std::string message) {
  return std::unexpected<IoError>(IoError(kind, std::move(message)));
}

}  // namespace base
