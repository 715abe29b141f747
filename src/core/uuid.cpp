#include "core/uuid.h"

#include <cstring>

namespace vn {

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Offsets of the 16 byte pairs in the 36-character form.
constexpr int kPairAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
}  // namespace

Result<UUID> UUID::parse(std::string_view s) {
  if (s.size() != 36) return failf("invalid UUID length: {}", s.size());
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return fail("invalid UUID format");
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 16; ++i) {
    int hi = hexDigit(s[kPairAt[i]]);
    int lo = hexDigit(s[kPairAt[i] + 1]);
    if (hi < 0 || lo < 0) return fail("invalid UUID format");
    b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return UUID(b);
}

bool UUID::isNil() const {
  for (auto c : bytes_)
    if (c) return false;
  return true;
}

std::string UUID::toString() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s(36, '-');
  for (int i = 0; i < 16; ++i) {
    s[kPairAt[i]] = hex[bytes_[i] >> 4];
    s[kPairAt[i] + 1] = hex[bytes_[i] & 15];
  }
  return s;
}

}  // namespace vn

size_t std::hash<vn::UUID>::operator()(const vn::UUID& u) const noexcept {
  std::uint64_t a, b;
  std::memcpy(&a, u.bytes().data(), 8);
  std::memcpy(&b, u.bytes().data() + 8, 8);
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
}
