// The program's levelled text logger. One line per entry, in the form
//   time="2026-01-02T03:04:05Z" level=info msg="text"
// written to standard error or to a file. Safe to use from any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.h"

namespace vn::log {

enum class Level { Panic = 0, Fatal, Error, Warn, Info, Debug, Trace };

// Accepts panic, fatal, error, warn, warning, info, debug, trace in any case.
Result<Level> parseLevel(std::string_view name);
std::string_view levelName(Level l);  // "warning" for Warn, as the log lines show it

class Logger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void setLevel(Level l);
  Level level() const;
  bool enabled(Level l) const { return static_cast<int>(l) <= static_cast<int>(level()); }

  // Sends further lines to an open file, which the logger then owns; nullptr goes back to stderr.
  void setOutput(std::FILE* f);
  // Opens (creating with mode 0600, truncating) a log file and sends further lines to it.
  Error openFile(const std::string& path);

  void log(Level l, std::string_view msg);
  // Writes text to the log destination (for subsystems that format their own lines), with
  // control characters escaped as escapeControls does. Every line, logged or written, has the
  // user-info of its addresses masked (maskUserInfo).
  void writeRaw(std::string_view text);

  template <typename... A>
  void panicf(fmt::format_string<A...> f, A&&... a) {
    logf(Level::Panic, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void fatalf(fmt::format_string<A...> f, A&&... a) {
    logf(Level::Fatal, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void errorf(fmt::format_string<A...> f, A&&... a) {
    logf(Level::Error, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void warnf(fmt::format_string<A...> f, A&&... a) {
    logf(Level::Warn, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void infof(fmt::format_string<A...> f, A&&... a) {
    logf(Level::Info, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void debugf(fmt::format_string<A...> f, A&&... a) {
    logf(Level::Debug, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void tracef(fmt::format_string<A...> f, A&&... a) {
    logf(Level::Trace, f, std::forward<A>(a)...);
  }

  void error(std::string_view m) { log(Level::Error, m); }
  void warn(std::string_view m) { log(Level::Warn, m); }
  void info(std::string_view m) { log(Level::Info, m); }
  void debug(std::string_view m) { log(Level::Debug, m); }
  void trace(std::string_view m) { log(Level::Trace, m); }

 private:
  template <typename... A>
  void logf(Level l, fmt::format_string<A...> f, A&&... a) {
    if (enabled(l)) log(l, fmt::format(f, std::forward<A>(a)...));
  }

  mutable std::mutex mu_;
  int level_;
  std::FILE* out_ = nullptr;  // owned when not stderr
};

// Formats one entry the way Logger writes it (without the final newline); exposed for tests.
std::string formatEntry(Level l, std::string_view msg, std::string_view timeText);

}  // namespace vn::log
