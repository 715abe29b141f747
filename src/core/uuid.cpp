#include "core/uuid.h"

#include <array>
#include <cstring>

namespace vn {

namespace {
// Value of each hexadecimal digit, -1 for other bytes (a table: UUIDs are read by the hundred).
constexpr auto kHexValue = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<signed char>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<signed char>(10 + c);
  return t;
}();
// Offsets of the 16 byte pairs in the 36-character form.
constexpr int kPairAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
}  // namespace

Result<UUID> UUID::parse(std::string_view s) {
  if (s.size() != 36) return failf("invalid UUID length: {}", s.size());
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return fail("invalid UUID format");
  std::array<std::uint8_t, 16> b{};
  int bad = 0;
  for (int i = 0; i < 16; ++i) {
    int hi = kHexValue[static_cast<unsigned char>(s[kPairAt[i]])];
    int lo = kHexValue[static_cast<unsigned char>(s[kPairAt[i] + 1])];
    bad |= hi | lo;
    b[i] = static_cast<std::uint8_t>((hi & 15) << 4 | (lo & 15));
  }
  if (bad < 0) return fail("invalid UUID format");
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
