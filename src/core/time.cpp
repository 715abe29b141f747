#include "core/time.h"

#include <chrono>
#include <ctime>

#include "core/gofmt.h"

namespace vn {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int daysIn(int month, std::int64_t year) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return days[month - 1];
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void appendInt(std::string& s, std::int64_t v, int width) {
  if (v < 0) {
    s += '-';
    v = -v;
  }
  std::string digits = std::to_string(v);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) s += '0';
  s += digits;
}

// ".123" for 123000000 ns; nothing for 0.
void appendFraction(std::string& s, int nsec) {
  if (nsec == 0) return;
  char buf[10];
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + nsec % 10);
    nsec /= 10;
  }
  int n = 9;
  while (n > 0 && buf[n - 1] == '0') --n;
  s += '.';
  s.append(buf, static_cast<size_t>(n));
}

// The zone that a parsed offset gets: the local zone's abbreviation when the local zone has that
// offset at that instant, else no name.
std::string localZoneNameFor(std::int64_t unix, int offset) {
  std::time_t t = static_cast<std::time_t>(unix);
  if (static_cast<std::int64_t>(t) != unix) return {};
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  if (tm.tm_gmtoff != offset || !tm.tm_zone) return {};
  return tm.tm_zone;
}

}  // namespace

Time Time::fromUnix(std::int64_t unixSeconds, std::int32_t nanos) {
  Time t;
  unixSeconds += floorDiv(nanos, 1000000000);
  nanos = static_cast<std::int32_t>(nanos - floorDiv(nanos, 1000000000) * 1000000000);
  t.unix_ = unixSeconds;
  t.nsec_ = nanos;
  return t;
}

Time Time::now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return fromUnix(ns.count() / 1000000000, static_cast<std::int32_t>(ns.count() % 1000000000));
}

Result<Time> Time::parseRFC3339(std::string_view s) {
  auto bad = [&]() { return failf("parsing time {}: not an RFC 3339 time", goQuote(s)); };
  bool ok = true;
  auto num = [&](size_t at, size_t len, int lo, int hi) {
    int x = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') {
        ok = false;
        return lo;
      }
      x = x * 10 + (s[i] - '0');
    }
    if (x < lo || x > hi) ok = false;
    return x;
  };
  if (s.size() < 19) return bad();
  int year = num(0, 4, 0, 9999);
  int month = num(5, 2, 1, 12);
  int day = ok ? num(8, 2, 1, daysIn(month, year)) : 1;
  int hour = num(11, 2, 0, 23);
  int minute = num(14, 2, 0, 59);
  int second = num(17, 2, 0, 59);
  if (!ok || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return bad();
  s.remove_prefix(19);

  int nsec = 0;
  if (s.size() >= 2 && s[0] == '.' && s[1] >= '0' && s[1] <= '9') {
    size_t n = 1;
    int scale = 100000000;
    for (; n < s.size() && s[n] >= '0' && s[n] <= '9'; ++n) {
      if (scale > 0) {
        nsec += (s[n] - '0') * scale;
        scale /= 10;
      }
    }
    s.remove_prefix(n);
  }

  Time t;
  std::int64_t local = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  t.nsec_ = nsec;
  if (s.size() == 1 && s[0] == 'Z') {
    t.unix_ = local;
    return t;
  }
  if (s.size() != 6) return bad();
  int hh = num(1, 2, 0, 23);
  int mm = num(4, 2, 0, 59);
  if (!ok || (s[0] != '+' && s[0] != '-') || s[3] != ':') return bad();
  int offset = (hh * 60 + mm) * 60 * (s[0] == '-' ? -1 : 1);
  t.unix_ = local - offset;
  t.offset_ = offset;
  t.zone_ = localZoneNameFor(t.unix_, offset);
  return t;
}

Time::Civil Time::civil() const {
  std::int64_t local = unix_ + offset_;
  std::int64_t days = floorDiv(local, 86400);
  std::int64_t secs = local - days * 86400;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nsec_;
  return c;
}

// The local date and clock with the fraction digits needed, the two joined by sep; the zone
// follows in the form of each caller.
std::string Time::dateAndClock(char sep) const {
  Civil c = civil();
  std::string s;
  s.reserve(40);
  appendInt(s, c.year, 4);
  s += '-';
  appendInt(s, c.month, 2);
  s += '-';
  appendInt(s, c.day, 2);
  s += sep;
  appendInt(s, c.hour, 2);
  s += ':';
  appendInt(s, c.minute, 2);
  s += ':';
  appendInt(s, c.second, 2);
  appendFraction(s, c.nanosecond);
  return s;
}

std::string Time::toRFC3339() const {
  std::string s = dateAndClock('T');
  int zone = offset_ / 60;
  if (zone == 0) {
    s += 'Z';
  } else {
    s += zone < 0 ? '-' : '+';
    if (zone < 0) zone = -zone;
    appendInt(s, zone / 60, 2);
    s += ':';
    appendInt(s, zone % 60, 2);
  }
  return s;
}

std::string Time::toString() const {
  std::string s = dateAndClock(' ');
  s += ' ';
  int zone = offset_ / 60;
  std::string off;
  off += zone < 0 ? '-' : '+';
  if (zone < 0) zone = -zone;
  appendInt(off, zone / 60, 2);
  appendInt(off, zone % 60, 2);
  s += off;
  s += ' ';
  s += zone_.empty() ? off : zone_;
  return s;
}

}  // namespace vn
