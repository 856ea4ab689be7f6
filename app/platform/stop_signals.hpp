#pragma once
// The stop signals, SIGINT and SIGTERM, as an event the program waits for.
//
// A handler notes each one in a pipe, whichever thread it meets. Blocking the
// signals in every thread and waiting for them in one is not enough: libraries
// start threads of their own that leave them unblocked (the JavaScript engine
// of the web view does, even without a window), and a stop that met such a
// thread while the main thread was busy took the default action and ended the
// program on the spot, without its orderly end (transfers stopped, part files
// removed, the session closed).

namespace quelb::platform {

// Installs the handler and blocks the signals in the calling thread, which
// every thread started later inherits: first thing in main. Answers the
// pipe's reading end, readable once a stop signal has arrived, or -1 when the
// handler could not be installed (the signals then keep their default).
int catch_stop_signals();

// Unblocks the signals in the calling thread from now on: the window's thread,
// whose event loop watches the pipe, so that one arrives even when every other
// thread blocks them.
void take_stop_signals_here();

// Blocks until a stop signal has arrived, the signals unblocked meanwhile in
// the calling thread, so that one arrives even when every thread blocks them.
// Answers the signal.
int wait_for_stop_signal();

}  // namespace quelb::platform
