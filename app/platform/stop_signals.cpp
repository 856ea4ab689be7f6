/*
 * Carries SIGINT and SIGTERM from a handler to a waiter through one process-wide pipe, each as a
 * byte holding the signal's number. catch_stop_signals makes the pipe and must run before
 * wait_for_stop_signal polls it; masks change only in the calling thread.
 */
#include "app/platform/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace quelb::platform {

namespace {

int read_end = -1;
int write_end = -1;

void note_stop_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a stop.
  [[maybe_unused]] const auto written = ::write(write_end, &byte, 1);
  errno = saved;
}

sigset_t stop_set() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

int catch_stop_signals() {
  const sigset_t signals = stop_set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (read_end >= 0) return read_end;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction action = {};
  action.sa_handler = &note_stop_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Both ends are stored before sigaction, since the handler may run in an unblocked thread as
  // soon as it is installed.
  read_end = ends[0];
  write_end = ends[1];
  for (int signal : {SIGINT, SIGTERM}) {
    if (::sigaction(signal, &action, nullptr) != 0) return -1;
  }
  return read_end;
}

void take_stop_signals_here() {
  const sigset_t signals = stop_set();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

int wait_for_stop_signal() {
  sigset_t unblocked;
  pthread_sigmask(SIG_SETMASK, nullptr, &unblocked);
  sigdelset(&unblocked, SIGINT);
  sigdelset(&unblocked, SIGTERM);
  for (;;) {
    pollfd readable{read_end, POLLIN, 0};
    // ppoll swaps the mask and waits in one step, so a signal left pending while blocked is
    // delivered here and its byte read below.
    if (::ppoll(&readable, 1, nullptr, &unblocked) < 0 && errno != EINTR) return 0;
    unsigned char byte = 0;
    if (::read(read_end, &byte, 1) == 1) return byte;
  }
}

}  // namespace quelb::platform
