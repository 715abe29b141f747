// Values stamped into the binary at build time.
#pragma once

namespace vn::cmd {

extern const char* const AppName;           // "vn-cli"
extern const char* const AppVersion;        // "4.2.1"
extern const char* const AppSubVersion;     // build stamp, "2026-06-30_163442"
extern const char* const AppBuildDateYear;  // year of the ownership line
extern const char* const BuildMode;         // "production" writes crash reports

}  // namespace vn::cmd
