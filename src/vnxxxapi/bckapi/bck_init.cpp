/*
 * Creates the factory client and supplies what the connection builder asks of it: the
 * authorization header, a log writer, a version text, a first request and event registration.
 * NewVNBCKAPI sets only the log writer and the alias; the HTTP client arrives later through
 * SetHTTPClient and has to be there before requests are made.
 */
#include "vnxxxapi/bckapi/bck_init.h"

#include <fmt/format.h>

namespace vn::bckapi {

namespace {

// The reply of a (un)registration: a JSON object whose "status" must be the text "OK".
Error checkRegistrationReply(const ojson& reply, std::string_view what) {
  // A reply that is no object, lacks "status" or holds a non-text status falls through to the
  // error, as does "ok", since the comparison is case-sensitive.
  if (reply.is_object()) {
    auto it = reply.find("status");
    if (it != reply.end() && it->is_string() && it->get<std::string>() == "OK") return {};
  }
  return Error::make("{} failed with error {}", what, goValueText(reply));
}

}  // namespace

std::shared_ptr<VNBCKAPI> NewVNBCKAPI(log::Logger* logger, const std::string& alias) {
  auto api = std::make_shared<VNBCKAPI>();
  api->CustomWriter = std::make_shared<CustomAPIWriter>(logger);
  api->ConnectionAlias = alias;
  return api;
}

void VNBCKAPI::FillAuthorizationFields(const std::string& token, vnhttp::HTTPClientConfig& conf) {
  conf.HeaderAPIKeyName = "Authorization";
  conf.Apikey = "Bearer " + token;
}

vnhttp::LogWriter VNBCKAPI::GetIOWriter() const {
  // Without a CustomWriter the caller still gets a callable writer, one that drops its lines.
  return CustomWriter ? CustomWriter->writer() : vnhttp::LogWriter([](int, std::string_view) {});
}

Result<std::string> VNBCKAPI::GetVersion() {
  vnapiv1::VNVersion v;
  if (Error e = VNVersionGet(v)) return fail(e);
  return fmt::format("Version: {}, Git Tag: {}", v.Version, v.VersionGitTag);
}

Error VNBCKAPI::InitiateAuthentication() {
  vnapiv1::VNAPIConfig dropped;
  // Only the success or failure of the request counts here.
  return VNConfigGet(dropped);
}

Error VNBCKAPI::RegisterToEvent(const std::string& name) {
  vnapiv1::EventRegisterArgs args;
  args.Name = name;
  ojson reply;
  // A failed request returns its own error; the reply is judged only after the call succeeded.
  if (Error e = call("POST", "/events/register", jsonBody(args), vnhttp::ReplyInto(&reply), {})) return e;
  return checkRegistrationReply(reply, "Registration");
}

Error VNBCKAPI::UnregisterFromEvent(const std::string& name) {
  vnapiv1::EventUnRegisterArgs args;
  args.Name = name;
  ojson reply;
  if (Error e = call("POST", "/events/unregister", jsonBody(args), vnhttp::ReplyInto(&reply), {})) return e;
  return checkRegistrationReply(reply, "Unregistration");
}

}  // namespace vn::bckapi
