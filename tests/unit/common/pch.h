// Precompiled once and used by every test program (tests/unit/CMakeLists.txt): the headers
// that nearly every test file parses, whatever its package. Only third-party headers and the
// bottom package (core) belong here, so that a test of a low package sees nothing above it.
// Each test file still includes what it uses; this header only saves the parsing.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
