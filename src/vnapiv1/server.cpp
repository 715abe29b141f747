/*
 * Field tables tying the members of the version, configuration and event subscription records to
 * their JSON keys, which the shared codec uses for reading and writing alike.
 */
#include "vnapiv1/server.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

// Key spelling is mixed, service_name beside apiVersion, and must match the wire exactly: an
// unknown key is ignored without an error.
VN_FIELDS(VNVersion) {
  f("id", r.ID);
  f("service_name", r.ServiceName);
  f("version", r.Version);
  f("apiVersion", r.APIVersion);
  f("gitTag", r.VersionGitTag);
  f("gitSha", r.GitSha);
  f("copyright", r.Copyright);
  f("tags", r.Tags);
}

// Version, ServiceName, APIVersion, VersionGitTag, GitSha and Copyright are not carried.
VN_FIELDS(VNAPIConfig) {
  f("id", r.ServerUID);
  f("url", r.URL);
  f("apiUrl", r.APIURL);
  f("connRetry", r.ConnRetry);
  f("contact_email", r.ContactEmail);
  f("stack_name", r.StackName);
  f("bug_tracker_url", r.BugTrackerURL);
  f("docs_website_url", r.DocsWebSiteURL);
  f("instant_message_url", r.InstantMessagingURL);
  f("enabled_features", r.EnabledFeatures);
}

VN_FIELDS(EventRegisterArgs) {
  f("name", r.Name);
  f("filter", r.Filter);
}

VN_FIELDS(EventUnRegisterArgs) {
  f("name", r.Name);
  f("id", r.ID);
}

}  // namespace vn::vnapiv1
