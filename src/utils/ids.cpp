#include "utils/ids.h"

#include <re2/re2.h>

namespace vn::utils {

bool IsValidUUID(std::string_view s) {
  static const RE2 re("^[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-[a-fA-F0-9]{12}$");
  return RE2::PartialMatch(s, re);
}

bool IsValidPartialUUID(std::string_view s) {
  static const RE2 re("^[a-fA-F0-9]{8}$");
  return RE2::PartialMatch(s, re);
}

bool IsValidSlugUUID(std::string_view s) {
  // The class holds the backslash too: "\\." inside brackets is a backslash and a full stop.
  static const RE2 re("^[a-z0-9-\\\\.]+_[0-9a-f]{8}$");
  return RE2::PartialMatch(s, re);
}

}  // namespace vn::utils
