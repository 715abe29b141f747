// UUID value type: 16 bytes, the canonical 8-4-4-4-12 text form written in lower case, the zero
// UUID as the value of a UUID that was never set. Comparable, hashable and printable with fmt.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.h"

namespace vn {

class UUID {
 public:
  constexpr UUID() = default;
  constexpr explicit UUID(const std::array<std::uint8_t, 16>& b) : bytes_(b) {}

  // Reads the canonical form, hexadecimal digits in either case ("6ba7b810-9dad-11d1-80b4-00c04fd430c8").
  static Result<UUID> parse(std::string_view text);
  // The zero UUID, "00000000-0000-0000-0000-000000000000".
  static constexpr UUID nil() { return UUID(); }

  bool isNil() const;
  std::string toString() const;  // canonical, lower case
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace vn

template <>
struct std::hash<vn::UUID> {
  size_t operator()(const vn::UUID& u) const noexcept;
};

template <>
struct fmt::formatter<vn::UUID> : fmt::formatter<std::string_view> {
  auto format(const vn::UUID& u, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(u.toString(), ctx);
  }
};
