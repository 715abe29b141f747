// Time value type for the factory's records: an instant with nanoseconds and the UTC offset it
// was given in. The zero value is 0001-01-01T00:00:00Z, the value of a time that was never set.
// Texts: RFC 3339 with only the fraction digits needed (the JSON form), and the form in which the
// displays print times, "2024-01-02 03:04:05.5 +0200 +0200" / "2024-01-02 03:04:05 +0000 UTC".
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.h"

namespace vn {

class Time {
 public:
  // Calendar fields in the time's own zone.
  struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second;
    int nanosecond;
  };

  Time() = default;  // the zero time, in UTC

  // RFC 3339 ("2024-01-02T03:04:05Z", "2024-01-02T03:04:05.123+02:00"; at most nine fraction
  // digits are kept). "Z" gives UTC. An offset gives the local zone when the local zone has that
  // offset at that instant (its abbreviation is then the zone name), else a zone without a name,
  // printed as the offset itself ("+0200").
  static Result<Time> parseRFC3339(std::string_view text);
  // The instant unixSeconds (+ nanos) after 1970-01-01T00:00:00Z, in UTC.
  static Time fromUnix(std::int64_t unixSeconds, std::int32_t nanos = 0);
  // The current instant, in UTC.
  static Time now();

  // RFC 3339 with the fraction's trailing zeros removed; "Z" for a zero offset.
  std::string toRFC3339() const;
  // "2006-01-02 15:04:05.999999999 -0700 MST" with the fraction only as long as needed.
  std::string toString() const;

  bool isZero() const { return unix_ == kZeroUnix && nsec_ == 0; }
  std::int64_t unixSeconds() const { return unix_; }
  std::int32_t nanosecond() const { return nsec_; }
  std::int64_t unixNanos() const { return unix_ * 1000000000 + nsec_; }
  int offsetSeconds() const { return offset_; }
  // "UTC", a local zone's abbreviation, or empty for a bare offset.
  const std::string& zoneName() const { return zone_; }
  Civil civil() const;

  Time utc() const { return fromUnix(unix_, nsec_); }
  // Same instant (whatever the zones).
  bool equal(const Time& o) const { return unix_ == o.unix_ && nsec_ == o.nsec_; }
  bool before(const Time& o) const { return unix_ < o.unix_ || (unix_ == o.unix_ && nsec_ < o.nsec_); }
  bool after(const Time& o) const { return o.before(*this); }
  // Same instant and same zone.
  bool operator==(const Time& o) const = default;

 private:
  std::string dateAndClock(char sep) const;

  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t unix_ = kZeroUnix;
  std::int32_t nsec_ = 0;
  std::int32_t offset_ = 0;
  std::string zone_ = "UTC";
};

}  // namespace vn

template <>
struct fmt::formatter<vn::Time> : fmt::formatter<std::string_view> {
  auto format(const vn::Time& t, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.toString(), ctx);
  }
};
