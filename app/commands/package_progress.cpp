/*
 * Collects the installer's reports for one command in a package list and sends that whole list to
 * the pages as JSON. The installer calls the function from reporter(), which leads through
 * report() to entry() and send(). A page's cancel and the program's end use the same stop source,
 * but only the cancel sets the flag that cut_short() reads. The mutex is held while sending, so
 * reports leave in the order they were built.
 */
#include "app/commands/package_progress.hpp"

#include <algorithm>

#include <boost/json/value.hpp>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/utils/extract_zip.hpp"

namespace quelb::commands {

namespace {

namespace pi = brumo_vpm::environment::package_installer;

// The project a cancel names, or nothing for a payload of another shape.
std::optional<std::string> cancelled_project(std::string_view payload) {
  auto value = brumo_vpm::json::parse_value(payload);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* path = value->as_object().if_contains("project_path");
  if (path == nullptr || !path->is_string()) return std::nullopt;
  return std::string(path->as_string());
}

}  // namespace

PackageInstallProgress::PackageInstallProgress(EventHub& hub, std::string project_path, std::stop_token program_stop,
                                               const std::vector<const brumo_vpm::records::PackageManifest*>& expected)
    : hub_(hub) {
  shared_->project_path = std::move(project_path);
  // If the program is already stopping, the callback runs right here, and the work starts with its
  // stop requested.
  on_program_stop_.emplace(std::move(program_stop),
                           std::function<void()>([shared = shared_] { shared->stop.request_stop(); }));
  // The listener holds only a weak pointer: once the shared part is gone, a late cancel does
  // nothing.
  std::weak_ptr<Shared> weak = shared_;
  listener_ = hub_.listen(std::string(kPackageInstallCancelEvent), [weak](std::string_view payload) {
    auto shared = weak.lock();
    // A malformed payload gives nothing, which equals no path, so it is ignored like a cancel for
    // another project.
    if (!shared || cancelled_project(payload) != shared->project_path) return;
    // Set before the stop, so that work which ends because of it already finds cancelled() true.
    shared->cancelled = true;
    shared->stop.request_stop();
  });
  std::lock_guard lock(mutex_);
  for (const auto* manifest : expected) entry(*manifest);
  send(true);
}

PackageInstallProgress::~PackageInstallProgress() {
  hub_.unlisten(listener_);
  std::lock_guard lock(mutex_);
  send(false);
}

// Both conditions count: a different failure after a cancel is still told as itself, and an abort
// without a cancel is no cancel.
bool PackageInstallProgress::cut_short(const base::IoError& error) const {
  static const base::IoError aborted = brumo_vpm::utils::aborted_error();
  return cancelled() && error.kind() == aborted.kind() && error.message() == aborted.message();
}

pi::InstallReporter PackageInstallProgress::reporter() {
  return [this](const brumo_vpm::records::PackageManifest& manifest, const pi::InstallReport& installed) {
    report(manifest, installed);
  };
}

// Name and version together identify a package. The reference holds only until the next entry is
// added, since the vector may move its elements.
PackageInstallProgress::Package& PackageInstallProgress::entry(const brumo_vpm::records::PackageManifest& manifest) {
  const std::string version = manifest.version.to_string();
  auto found = std::ranges::find_if(packages_,
                                    [&](const Package& p) { return p.name == manifest.name && p.version == version; });
  if (found != packages_.end()) return *found;
  Package added;
  added.name = manifest.name;
  added.display_name = manifest.display_name;
  added.version = version;
  return packages_.emplace_back(std::move(added));
}

void PackageInstallProgress::report(const brumo_vpm::records::PackageManifest& manifest,
                                    const pi::InstallReport& installed) {
  using Reported = pi::InstallReport::Step;
  const Step step = installed.step == Reported::Downloading  ? Step::Downloading
                    : installed.step == Reported::Installing ? Step::Installing
                                                             : Step::Done;
  std::lock_guard lock(mutex_);
  Package& package = entry(manifest);
  const bool new_step = package.step != step;
  package.step = step;
  // Later steps leave the byte counts as the download left them.
  if (step == Step::Downloading) {
    package.received = installed.received;
    package.total = installed.total;
  }
  const auto now = std::chrono::steady_clock::now();
  // Bytes arriving 40 ms after the last report are stored but not sent; at 120 ms the next report
  // carries the newest count.
  if (!new_step && now - last_sent_ < kByteReportInterval) return;
  send(true);
}

void PackageInstallProgress::send(bool running) {
  last_sent_ = std::chrono::steady_clock::now();
  (void)hub_.emit(kPackageInstallProgressEvent, payload(running));
}

std::string_view PackageInstallProgress::step_name(Step step) {
  switch (step) {
    case Step::Waiting: return "Waiting";
    case Step::Downloading: return "Downloading";
    case Step::Installing: return "Installing";
    case Step::Done: return "Done";
  }
  return "Waiting";
}

std::string PackageInstallProgress::payload(bool running) const {
  brumo_vpm::json::Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_object();
  w.key("project_path");
  w.string(shared_->project_path);
  w.key("running");
  w.boolean(running);
  w.key("packages");
  w.begin_array();
  for (const auto& package : packages_) {
    w.begin_object();
    w.key("name");
    w.string(package.name);
    w.key("display_name");
    if (package.display_name) {
      w.string(*package.display_name);
    } else {
      w.null();
    }
    w.key("version");
    w.string(package.version);
    w.key("step");
    w.string(step_name(package.step));
    w.key("received");
    w.integer(package.received);
    w.key("total");
    // Null tells the pages that the size is not known.
    if (package.total) {
      w.integer(*package.total);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace quelb::commands
