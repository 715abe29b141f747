// Shape tests of the identifiers a user may type: whole UUID, UUID cut as in list rows, and the
// slug form "<slug>_<8 hex digits>". They never fail.
#pragma once

#include <string_view>

namespace vn::utils {

bool IsValidUUID(std::string_view s);         // 8-4-4-4-12 hexadecimal digits, either case
bool IsValidPartialUUID(std::string_view s);  // exactly 8 hexadecimal digits, either case
bool IsValidSlugUUID(std::string_view s);     // [a-z0-9-\.]+ then "_" and 8 lower-case hex digits

}  // namespace vn::utils
