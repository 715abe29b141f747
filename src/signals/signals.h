// The signal monitor: one thread receives SIGTERM, SIGINT and SIGWINCH and runs the
// callbacks registered for each, in registration order, on that thread. Once monitored,
// these signals never have their default effect (SIGINT ends the program only through a
// callback).
#pragma once

#include <csignal>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/log.h"

namespace vn::signals {

using OnSignalCB = std::function<void(int sig)>;

// The system's name of a signal: "interrupt", "terminated", "window changed", "hangup".
std::string signalName(int sig);

// Installs the handlers and starts the monitor thread. Called once per process.
void MonitorSignals(log::Logger& logger);

// Adds cb to the callbacks of sig. Fails with "Unsupported signal <name>" for a signal that is
// not monitored.
Error OnSignal(int sig, OnSignalCB cb);

// Asks the monitor to stop (the one-slot stop queue). Returns false when there is no monitor
// any more (never started, or already stopped), in which case nothing is done.
bool StopMonitoring();

// True when called on the monitor thread (from inside a callback).
bool OnMonitorThread();

}  // namespace vn::signals
