/*
 * Decides whether a version falls inside a half-open range by turning dotted texts into three
 * integers and comparing them in order. The version is read leniently and the bounds strictly,
 * both through the same splitter. Only integers count, so a build suffix is cut off first.
 */
#include "vnutils/version.h"

#include <array>
#include <vector>

#include "utils/text.h"

namespace vn::vnutils {

namespace {

using Triple = std::array<int64_t, 3>;

std::vector<std::string_view> splitDots(std::string_view s, size_t maxParts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < maxParts) {
    auto dot = s.find('.');
    if (dot == std::string_view::npos) break;
    parts.push_back(s.substr(0, dot));
    s.remove_prefix(dot + 1);
  }
  parts.push_back(s);
  return parts;
}

Result<Triple> parseBound(std::string_view bound, const char* shapeError) {
  auto parts = splitDots(bound, std::string_view::npos);
  if (parts.size() != 3) return fail(shapeError);
  Triple t{};
  for (size_t i = 0; i < 3; ++i) {
    auto n = utils::parseDecimalInt(parts[i]);
    if (!n) return fail(n.error());
    t[i] = *n;
  }
  return t;
}

}  // namespace

Result<bool> CheckVersionCompatibility(std::string_view version, std::string_view maxVersion,
                                       std::string_view minVersion) {
  std::string_view core = version.substr(0, version.find('+'));
  Triple v{};
  auto parts = splitDots(core, 3);
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = utils::parseDecimalInt(parts[i]);
    if (!n) return fail(n.error());
    v[i] = *n;
  }
  if (!maxVersion.empty()) {
    auto mx = parseBound(maxVersion, "invalid max version, must be form of x.y.z");
    if (!mx) return fail(mx.error());
    // Arrays compare element by element as numbers, so 1.10.0 is above 1.9.5.
    if (v >= *mx) return false;
  }
  if (!minVersion.empty()) {
    auto mn = parseBound(minVersion, "invalid min version, must be form of x.y.z");
    if (!mn) return fail(mn.error());
    if (v < *mn) return false;
  }
  return true;
}

}  // namespace vn::vnutils
