// The current user's home directory: $HOME when it is set, else the user database.
#pragma once

#include <string>

#include "core/error.h"

namespace vn {

Result<std::string> homeDir();

}  // namespace vn
