// File helpers shared by every package.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"
#include "core/json.h"

namespace vn::utils {

// Replaces path with data atomically: a temporary file in the same directory, written,
// fsync'ed and renamed over the target. A new file gets modeIfNew (before the umask is not
// applied: the mode is set exactly); an existing file keeps its mode.
Error writeFileAtomic(const std::string& path, std::string_view data, mode_t modeIfNew = 0600);

// Writes v in the file form (tab indentation, no final newline) through writeFileAtomic.
Error WriteJsonFile(const std::string& path, const ojson& v);
Error WriteJsonFile(const std::string& path, const nlohmann::json& v);

}  // namespace vn::utils
