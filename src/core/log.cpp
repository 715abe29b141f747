#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/ascii.h"
#include "core/gofmt.h"
#include "core/safetext.h"

namespace vn::log {

Result<Level> parseLevel(std::string_view name) {
  std::string l = toLowerAscii(name);
  if (l == "panic") return Level::Panic;
  if (l == "fatal") return Level::Fatal;
  if (l == "error") return Level::Error;
  if (l == "warn" || l == "warning") return Level::Warn;
  if (l == "info") return Level::Info;
  if (l == "debug") return Level::Debug;
  if (l == "trace") return Level::Trace;
  return failf("not a valid log level: {}", goQuote(name));
}

std::string_view levelName(Level l) {
  switch (l) {
    case Level::Panic:
      return "panic";
    case Level::Fatal:
      return "fatal";
    case Level::Error:
      return "error";
    case Level::Warn:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  return "unknown";
}

Logger::Logger() : level_(static_cast<int>(Level::Info)) {}

Logger::~Logger() {
  std::lock_guard lk(mu_);
  if (out_) std::fclose(out_);
}

void Logger::setLevel(Level l) {
  std::lock_guard lk(mu_);
  level_ = static_cast<int>(l);
}

Level Logger::level() const {
  std::lock_guard lk(mu_);
  return static_cast<Level>(level_);
}

void Logger::setOutput(std::FILE* f) {
  std::lock_guard lk(mu_);
  if (out_) std::fclose(out_);
  out_ = f;
}

Error Logger::openFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error::make("open {}: {}", path, sysErrorText(errno));
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    return Error::make("open {}: {}", path, sysErrorText(errno));
  }
  setOutput(f);
  return {};
}

namespace {
bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+'))
      return true;
  }
  return false;
}

std::string nowText() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &t);
  std::string s(buf);
  // RFC 3339 wants "+hh:mm" (or Z for UTC).
  if (s.size() >= 5) {
    std::string off = s.substr(s.size() - 5);
    s.resize(s.size() - 5);
    s += off == "+0000" ? "Z" : off.substr(0, 3) + ":" + off.substr(3);
  }
  return s;
}
}  // namespace

std::string formatEntry(Level l, std::string_view msg, std::string_view timeText) {
  std::string m = needsQuoting(msg) ? goQuote(msg) : std::string(msg);
  return fmt::format("time=\"{}\" level={} msg={}", timeText, levelName(l), m);
}

void Logger::log(Level l, std::string_view msg) {
  if (!enabled(l)) return;
  // An address saved with its user-info ("https://user:password@host") must not put the
  // password in a log file, as headers do not.
  std::string line = formatEntry(l, maskUserInfo(msg), nowText());
  line += '\n';
  writeRaw(line);
}

void Logger::writeRaw(std::string_view text) {
  // Lines formatted elsewhere may quote replies: their control characters are shown, not obeyed.
  const std::string masked = escapeControls(maskUserInfo(text));
  std::lock_guard lk(mu_);
  std::FILE* f = out_ ? out_ : stderr;
  std::fwrite(masked.data(), 1, masked.size(), f);
  std::fflush(f);
}

}  // namespace vn::log
