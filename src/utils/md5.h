// MD5 digests (RFC 1321) as 32 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vn::utils {

std::string CalculateMd5SumOnString(std::string_view text);

// Digest of the file's content; with trim, of the content without Unicode white space at both
// ends. Large files are streamed, never held in memory whole.
Result<std::string> CalculateMd5SumOnFile(const std::string& path, bool trim);

}  // namespace vn::utils
