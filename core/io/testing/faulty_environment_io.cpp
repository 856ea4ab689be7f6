/*
 * Puts a gate, `check()`, in front of operations that are otherwise forwarded to another file
 * access, so that a test can list them, run something at them or make them fail. A gated operation
 * passes `check()` first and reaches the inner object only when no error comes back. Opened files
 * and listings are wrapped so that their later operations return to the same gate, which ties them
 * to the object that opened them: it must outlive them. An atomic write is gated step by step
 * through a hook instead. Faults, actions, the write limit and the call list share one mutex.
 */
#include "core/io/testing/faulty_environment_io.hpp"

#include <algorithm>

namespace brumo_vpm::io::testing {
namespace fs = std::filesystem;

// These words begin the entries of `calls()`, so changing one changes what a test comparing that
// list sees.
std::string_view to_string(IoOp op) {
  switch (op) {
    case IoOp::CreateDirAll: return "create_dir_all";
    case IoOp::CreateDir: return "create_dir";
    case IoOp::RemoveFile: return "remove_file";
    case IoOp::RemoveDir: return "remove_dir";
    case IoOp::RemoveDirAll: return "remove_dir_all";
    case IoOp::Rename: return "rename";
    case IoOp::Metadata: return "metadata";
    case IoOp::ReadDir: return "read_dir";
    case IoOp::ReadDirNext: return "read_dir_next";
    case IoOp::Open: return "open";
    case IoOp::Read: return "read";
    case IoOp::Write: return "write";
    case IoOp::Flush: return "flush";
    case IoOp::Sync: return "sync";
    case IoOp::Close: return "close";
    case IoOp::SyncDir: return "sync_dir";
    case IoOp::SetMode: return "set_mode";
    case IoOp::SymlinkMetadata: return "symlink_metadata";
    case IoOp::OpenUnheld: return "open_unheld";
  }
  return "?";
}

namespace {

// Keeps the path given at opening, so faults go on matching that path even if the file is renamed
// while open.
class FaultyFile final : public File {
 public:
  FaultyFile(const FaultyEnvironmentIo& owner, std::unique_ptr<File> inner, fs::path path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    if (auto e = owner_.check(IoOp::Read, path_)) return std::unexpected(*e);
    return inner_->read(buffer, size);
  }
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    // Counts as `Read`, like `read()`, so both use up the same fault's `skip` and `times`.
    if (auto e = owner_.check(IoOp::Read, path_)) return std::unexpected(*e);
    return inner_->read_at(offset, buffer, size);
  }
  IoResult<std::size_t> write(std::string_view bytes) override {
    if (auto e = owner_.check(IoOp::Write, path_)) return std::unexpected(*e);
    // Looked at only after the fault check, so an injected error wins over the limit. With a limit
    // of 4, a write of 10 bytes passes on the first 4 and the caller sees a short write; with 0 it
    // sees success with nothing written, and the inner file is not called.
    if (auto limit = owner_.write_limit()) {
      if (*limit == 0) return 0;
      bytes = bytes.substr(0, *limit);
    }
    return inner_->write(bytes);
  }
  // Not gated: a seek is neither recorded nor able to fail by injection.
  IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override { return inner_->seek(offset, from); }
  IoResult<void> flush() override {
    if (auto e = owner_.check(IoOp::Flush, path_)) return std::unexpected(*e);
    return inner_->flush();
  }
  IoResult<void> sync_all() override {
    if (auto e = owner_.check(IoOp::Sync, path_)) return std::unexpected(*e);
    return inner_->sync_all();
  }
  IoResult<void> close() override {
    // An injected failure returns before the inner `close()` is called.
    if (auto e = owner_.check(IoOp::Close, path_)) return std::unexpected(*e);
    return inner_->close();
  }
  int descriptor() const override { return inner_->descriptor(); }

 private:
  const FaultyEnvironmentIo& owner_;
  std::unique_ptr<File> inner_;
  fs::path path_;
};

class FaultyReadDir final : public ReadDir {
 public:
  FaultyReadDir(const FaultyEnvironmentIo& owner, std::unique_ptr<ReadDir> inner, fs::path path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}
  std::optional<IoResult<DirEntry>> next() override {
    // The error travels inside a filled optional, so the caller gets a failed entry and not an
    // empty optional. The inner listing does not advance, so the entry it would have given is
    // still to come.
    if (auto e = owner_.check(IoOp::ReadDirNext, path_)) return IoResult<DirEntry>(std::unexpected(*e));
    return inner_->next();
  }

 private:
  const FaultyEnvironmentIo& owner_;
  std::unique_ptr<ReadDir> inner_;
  fs::path path_;
};

}  // namespace

FaultyEnvironmentIo::FaultyEnvironmentIo(std::shared_ptr<const EnvironmentIo> inner) : inner_(std::move(inner)) {}

// Faults are kept in the order they were added, and `check()` tries them in that order.
void FaultyEnvironmentIo::fail(IoOp op, IoError error, std::string path_contains, int times, int skip) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, std::move(path_contains), std::move(error), times, skip});
}

void FaultyEnvironmentIo::limit_writes(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  write_limit_ = bytes;
}

std::optional<std::size_t> FaultyEnvironmentIo::write_limit() const {
  std::lock_guard lock(mutex_);
  return write_limit_;
}

std::vector<std::string> FaultyEnvironmentIo::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FaultyEnvironmentIo::on(IoOp op, std::function<void()> action, std::string path_contains) {
  std::lock_guard lock(mutex_);
  actions_.push_back(Action{op, std::move(path_contains), std::move(action)});
}

// Runs the matching actions, then records the call, then looks for a fault. Calls made by an
// action are therefore listed before the call that set it off, and a fault added by an action can
// already hit that call.
std::optional<IoError> FaultyEnvironmentIo::check(IoOp op, const fs::path& path, const fs::path& other) const {
  const auto matches = [&](const std::string& path_contains) {
    return path_contains.empty() || path.string().find(path_contains) != std::string::npos ||
           (!other.empty() && other.string().find(path_contains) != std::string::npos);
  };
  // Copies, because an action may call `on()` and so move the elements of `actions_`.
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& action : actions_) {
      if (action.op == op && matches(action.path_contains)) due.push_back(action.action);
    }
  }
  // Outside the lock: an action may well use this file access itself.
  for (const auto& action : due) action();

  std::lock_guard lock(mutex_);
  // Recorded before the faults are tried, so a failed call is listed too.
  std::string call = std::string(to_string(op)) + " " + path.string();
  if (!other.empty()) call += " " + other.string();
  calls_.push_back(call);
  for (auto& fault : faults_) {
    // Zero means used up; a negative count is never lowered and so lasts.
    if (fault.op != op || fault.remaining == 0) continue;
    if (!matches(fault.path_contains)) continue;
    // A skipped call still goes on to the later faults. With `skip` 2 and `times` 1, matching
    // calls one and two pass, the third fails and the fourth passes.
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.remaining > 0) --fault.remaining;
    return fault.error;
  }
  return std::nullopt;
}

IoResult<fs::path> FaultyEnvironmentIo::resolve(const fs::path& path) const { return inner_->resolve(path); }
IoResult<std::optional<fs::path>> FaultyEnvironmentIo::find_link(const fs::path& path) const {
  return inner_->find_link(path);
}

// Returns from the method that uses it, so the inner call after it is not made. Variadic so that a
// rename can hand over both its paths.
#define QUELB_FAULT(op, ...) \
  if (auto e = check(op, __VA_ARGS__)) return std::unexpected(*e)

IoResult<void> FaultyEnvironmentIo::create_dir_all(const fs::path& path) const {
  QUELB_FAULT(IoOp::CreateDirAll, path);
  return inner_->create_dir_all(path);
}
IoResult<void> FaultyEnvironmentIo::create_dir(const fs::path& path) const {
  QUELB_FAULT(IoOp::CreateDir, path);
  return inner_->create_dir(path);
}

IoResult<void> FaultyEnvironmentIo::remove_file(const fs::path& path) const {
  QUELB_FAULT(IoOp::RemoveFile, path);
  return inner_->remove_file(path);
}
IoResult<void> FaultyEnvironmentIo::remove_dir(const fs::path& path) const {
  QUELB_FAULT(IoOp::RemoveDir, path);
  return inner_->remove_dir(path);
}
IoResult<void> FaultyEnvironmentIo::remove_dir_all(const fs::path& path) const {
  QUELB_FAULT(IoOp::RemoveDirAll, path);
  return inner_->remove_dir_all(path);
}
IoResult<void> FaultyEnvironmentIo::rename(const fs::path& from, const fs::path& to) const {
  QUELB_FAULT(IoOp::Rename, from, to);
  return inner_->rename(from, to);
}
IoResult<FileMetadata> FaultyEnvironmentIo::metadata(const fs::path& path) const {
  QUELB_FAULT(IoOp::Metadata, path);
  return inner_->metadata(path);
}
IoResult<FileMetadata> FaultyEnvironmentIo::symlink_metadata(const fs::path& path) const {
  QUELB_FAULT(IoOp::SymlinkMetadata, path);
  return inner_->symlink_metadata(path);
}
IoResult<std::unique_ptr<ReadDir>> FaultyEnvironmentIo::read_dir(const fs::path& path) const {
  QUELB_FAULT(IoOp::ReadDir, path);
  auto listing = inner_->read_dir(path);
  if (!listing) return std::unexpected(listing.error());
  return std::make_unique<FaultyReadDir>(*this, std::move(*listing), path);
}
IoResult<std::unique_ptr<File>> FaultyEnvironmentIo::open_with_options(const FileOpenOptions& options,
                                                                       const fs::path& path) const {
  QUELB_FAULT(IoOp::Open, path);
  auto file = inner_->open_with_options(options, path);
  if (!file) return std::unexpected(file.error());
  return std::make_unique<FaultyFile>(*this, std::move(*file), path);
}
IoResult<std::unique_ptr<File>> FaultyEnvironmentIo::open_unheld(const fs::path& path) const {
  QUELB_FAULT(IoOp::OpenUnheld, path);
  auto file = inner_->open_unheld(path);
  if (!file) return std::unexpected(file.error());
  // A successful answer may hold no file; it is passed on as it is, since a wrapper around null
  // would crash at its first use.
  if (!*file) return nullptr;
  return std::make_unique<FaultyFile>(*this, std::move(*file), path);
}
#undef QUELB_FAULT

IoResult<void> FaultyEnvironmentIo::write_atomic(const fs::path& path, std::string_view bytes,
                                                 FileSecrecy secrecy) const {
  const fs::path folder = path.parent_path();
  // Must stay alive across the inner call below, whose steps it intercepts.
  base::ScopedDurableFaults faults([&](base::DurableStepCall& call) -> std::optional<IoError> {
    // Joins the caller's folder to the temporary file's own name: for `a/b.json` and a step on
    // `/data/a/x.tmp`, faults are matched against `a/x.tmp`.
    const fs::path temp = folder / call.file.filename();
    switch (call.step) {
      case base::DurableStep::CreateTemp: return check(IoOp::Open, temp);
      case base::DurableStep::Write:
        if (auto e = check(IoOp::Write, temp)) return e;
        // Shrinks the step's size in place, never enlarging it: 10 with a limit of 4 becomes 4.
        if (auto limit = write_limit()) *call.write_size = std::min(*call.write_size, *limit);
        return std::nullopt;
      case base::DurableStep::SetMode: return check(IoOp::SetMode, temp);
      case base::DurableStep::Sync: return check(IoOp::Sync, temp);
      case base::DurableStep::Close: return check(IoOp::Close, temp);
      case base::DurableStep::Rename: return check(IoOp::Rename, temp, path);
      // Matched by the final path, so a fault set on the temporary file's name does not hit this
      // step.
      case base::DurableStep::SyncFolder: return check(IoOp::SyncDir, path);
    }
    return std::nullopt;
  });
  return inner_->write_atomic(path, bytes, secrecy);
}

}  // namespace brumo_vpm::io::testing
