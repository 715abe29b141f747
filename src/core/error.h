// Errors are values. An empty Error means success; otherwise it carries a message,
// optionally the HTTP status that caused it and a stack trace taken where it was made.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace vn {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string msg) : msg_(std::move(msg)), set_(true) {}
  Error(std::string msg, int httpStatus) : msg_(std::move(msg)), status_(httpStatus), set_(true) {}

  // Formats like fmt::format; Error::make("bad value {}", v).
  template <typename... Args>
  static Error make(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // Same error with a stack trace of the calling thread attached.
  Error withStack() const;

  explicit operator bool() const { return set_; }  // true when this is an error
  bool ok() const { return !set_; }
  const std::string& message() const { return msg_; }
  const std::string& what() const { return msg_; }
  std::optional<int> httpStatus() const { return status_; }
  void setHttpStatus(int s) { status_ = s; }
  const std::string& stack() const { return stack_; }

  // "<prefix><message>", keeping status and stack.
  Error wrap(const std::string& prefix) const {
    Error e = *this;
    e.msg_ = prefix + msg_;
    return e;
  }

  bool operator==(const Error& o) const { return set_ == o.set_ && msg_ == o.msg_; }

 private:
  std::string msg_;
  std::optional<int> status_;
  std::string stack_;
  bool set_ = false;
};

// What output calls answer (the printer, the column writer): an Error that may be dropped. A
// write to the terminal or a pipe that failed has nowhere left to be reported, so print calls
// are not checked one by one; a caller that can act on the failure still tests it.
class PrintStatus : public Error {
 public:
  PrintStatus() = default;
  PrintStatus(Error e) : Error(std::move(e)) {}  // NOLINT: implicit on purpose
};

// A value or the error that stopped it. Never dropped silently: a caller that has no use for
// the value still looks at the error, or discards the whole result visibly with (void).
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result(const Base& b) : Base(b) {}        // NOLINT: implicit on purpose
  Result(Base&& b) : Base(std::move(b)) {}  // NOLINT: implicit on purpose
};

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string msg) { return std::unexpected<Error>(Error(std::move(msg))); }
template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// The system's text for an errno value, starting lower-case like the rest of our messages
// ("no such file or directory"). Every message that names an errno value takes it from here.
std::string sysErrorText(int err);

// A stack trace of the calling thread, one frame per line.
std::string currentStackTrace(int skip = 1);

}  // namespace vn

template <>
struct fmt::formatter<vn::Error> : fmt::formatter<std::string_view> {
  auto format(const vn::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
