// Records of the factory itself (version, configuration) and the event subscription bodies.
#pragma once

#include <cstdint>
#include <string>

#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

struct VNVersion {
  UUID ID;
  std::string ServiceName;
  std::string Version;  // holds "?.?.?" on a factory without compatibility checks
  std::string APIVersion;
  std::string VersionGitTag;
  std::string GitSha;
  std::string Copyright;
  std::string Tags;
};
VN_RECORD(VNVersion);

struct VNAPIConfig {
  UUID ServerUID;
  std::string URL;
  std::string APIURL;
  std::int64_t ConnRetry = 0;
  std::string ContactEmail;
  std::string StackName;
  std::string BugTrackerURL;
  std::string DocsWebSiteURL;
  std::string InstantMessagingURL;
  List<std::string> EnabledFeatures;
  // Not carried in JSON.
  std::string Version;
  std::string ServiceName;
  std::string APIVersion;
  std::string VersionGitTag;
  std::string GitSha;
  std::string Copyright;
};
VN_RECORD(VNAPIConfig);

struct EventRegisterArgs {
  std::string Name;
  std::string Filter;  // the client always sends ""
};
VN_RECORD(EventRegisterArgs);

struct EventUnRegisterArgs {
  std::string Name;
  std::int64_t ID = 0;  // the client always sends 0
};
VN_RECORD(EventUnRegisterArgs);

}  // namespace vn::vnapiv1
