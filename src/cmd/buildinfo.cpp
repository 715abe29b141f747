/*
 * Each macro the build leaves undefined falls back to a development value here, and the constants
 * then give the resulting literals external linkage through the header's declarations.
 */
#include "cmd/buildinfo.h"

#ifndef VN_APP_VERSION
#define VN_APP_VERSION "0.0.0"
#endif
#ifndef VN_APP_SUBVERSION
#define VN_APP_SUBVERSION "dev"
#endif
#ifndef VN_APP_BUILD_YEAR
#define VN_APP_BUILD_YEAR "2026"
#endif
#ifndef VN_BUILD_MODE
#define VN_BUILD_MODE "development"
#endif

namespace vn::cmd {

const char* const AppName = "vn-cli";
const char* const AppVersion = VN_APP_VERSION;
const char* const AppSubVersion = VN_APP_SUBVERSION;
const char* const AppBuildDateYear = VN_APP_BUILD_YEAR;
const char* const BuildMode = VN_BUILD_MODE;

}  // namespace vn::cmd
