/*
 * Checks how I/O errors get their kind and text, and how they nest. An error built from errno
 * keeps the code, and added context keeps both kind and code while holding the earlier error as
 * its inner one.
 */
#include "base/io_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(IoError, KindFollowsErrno) {
  struct Row {
    int os_error;
    IoErrorKind kind;
  };
  // Not each errno has a kind of its own: ENOTEMPTY shares AlreadyExists with EEXIST, and EACCES
  // falls under Other, so callers need os_error() to recognise it.
  const Row rows[] = {
      {ENOENT, IoErrorKind::NotFound},      {ENOTDIR, IoErrorKind::NotADirectory},
      {EEXIST, IoErrorKind::AlreadyExists}, {EINVAL, IoErrorKind::InvalidInput},
      {EINTR, IoErrorKind::Interrupted},    {ENOSYS, IoErrorKind::Unsupported},
      {EACCES, IoErrorKind::Other},         {ENOTEMPTY, IoErrorKind::AlreadyExists},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.os_error);
    EXPECT_EQ(kind_from_errno(row.os_error), row.kind);
  }
}

TEST(IoError, FromErrnoNamesContextAndOsText) {
  auto error = IoError::from_errno(ENOENT, "opening /x/y");
  EXPECT_EQ(error.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(error.os_error(), ENOENT);
  EXPECT_EQ(error.message(), "opening /x/y: No such file or directory (os error 2)");
}

TEST(IoError, ContextKeepsKindCodeAndInner) {
  auto inner = IoError::from_errno(EACCES, "open a");
  auto outer = inner.with_context("loading settings");
  EXPECT_EQ(outer.kind(), IoErrorKind::Other);
  EXPECT_EQ(outer.os_error(), EACCES);
  ASSERT_NE(outer.inner(), nullptr);
  EXPECT_EQ(outer.inner()->message(), inner.message());
  // The inner text must appear exactly once, although the error also holds the inner error as an
  // object.
  EXPECT_EQ(outer.describe(), "loading settings: " + inner.message());
}

TEST(IoError, DescribeAppendsUnfoldedInner) {
  IoError error(IoErrorKind::InvalidData, "bad cache");
  // Attaching an inner error leaves the message as "bad cache"; describe() adds the inner text
  // after a colon.
  error.set_inner(IoError(IoErrorKind::UnexpectedEof, "file ended early"));
  EXPECT_EQ(error.describe(), "bad cache: file ended early");
}

TEST(IoError, ResultAlias) {
  // The return type is spelled out because io_error receives no value from which int could be
  // told.
  auto fail = []() -> IoResult<int> { return io_error(IoErrorKind::NotFound, "missing"); };
  auto result = fail();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), IoErrorKind::NotFound);
}

}  // namespace
}  // namespace base
