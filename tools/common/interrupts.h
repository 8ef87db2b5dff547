#pragma once
// How the tools stop when asked: SIGINT, SIGTERM and SIGHUP only set a flag,
// which the long loops read between steps, so a tool can take away what it
// has not finished and exit 128 + the signal, as a shell expects.
#include <atomic>

// The number of the signal that asked the tool to stop; 0 until one came.
extern std::atomic<int> interrupt_signal;

// Installs the handlers, and ignores SIGPIPE so that a reader going away
// shows up as a failed write, reported like any other.
void install_interrupt_handlers();
