// Version bounds of factory features.
#pragma once

#include <string_view>

#include "core/error.h"

namespace vn::vnutils {

// Whether version ("x.y.z", optionally "+build") lies in [minVersion, maxVersion): the maximum
// is excluded, the minimum included, an empty bound is not tested. Missing parts of version
// count as 0; a bound must have exactly three parts ("invalid max version, must be form of
// x.y.z", "invalid min version, must be form of x.y.z"). A part that is not an integer gives the
// number parser's error. When the version reaches the maximum the minimum is not examined.
Result<bool> CheckVersionCompatibility(std::string_view version, std::string_view maxVersion,
                                       std::string_view minVersion);

}  // namespace vn::vnutils
