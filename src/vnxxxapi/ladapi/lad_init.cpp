/*
 * Maps the agent's records to their JSON keys and holds the plumbing that the client's requests
 * share. A client from NewVNLADAPI has its logger and key but no HTTP client yet, so SetHTTPClient
 * must come before the first request. The public methods encode a record, pass it to request, and
 * decode a reply only where they need one.
 */
#include "vnxxxapi/ladapi/lad_init.h"

#include <fmt/format.h>

#include "vnapiv1/codec_impl.h"

VN_FIELDS_IN(vn::ladapi, VNLADWinSize) {
  f("win_size_rows", r.WinSizeRows);
  f("win_size_columns", r.WinSizeCol);
}

VN_FIELDS_IN(vn::ladapi, VNLADMainCmdParams) {
  f.embed(asBase<vn::ladapi::VNLADWinSize>(r));
  f("working_directory", r.WorkingDir);
}

VN_FIELDS_IN(vn::ladapi, VNLADExecCmdStruct) {
  // Embedding nests, so this body is one flat object: win_size_rows, win_size_columns,
  // working_directory, then command_line.
  f.embed(asBase<vn::ladapi::VNLADMainCmdParams>(r));
  f("command_line", r.CmdLine);
}

VN_FIELDS_IN(vn::ladapi, VNLADZorvikCmdStruct) {
  f.embed(asBase<vn::ladapi::VNLADMainCmdParams>(r));
  f("zorvik_flags", r.ZorvikFlags);
  f("subcommand_flags", r.SubcmdFlags);
}

VN_FIELDS_IN(vn::ladapi, VNLADRunnerTicket) { f("id", r.ID); }

VN_FIELDS_IN(vn::ladapi, VNLADWinResize) {
  f.embed(asBase<vn::ladapi::VNLADWinSize>(r));
  f("id", r.ID);
}

VN_FIELDS_IN(vn::ladapi, VNLADSignalSend) {
  f("id", r.ID);
  f("signal", r.Signal);
}

VN_FIELDS_IN(vn::ladapi, VNLADVersion) {
  f("version", r.Version);
  f("full_version", r.FullVersion);
}

VN_FIELDS_IN(vn::ladapi, VNLADEvent) { f("event", r.Event); }

VN_FIELDS_IN(vn::ladapi, VNLocalBuilderEvent) {
  f("id", r.ID);
  f("std_line", r.Line);
  f("status", r.Status);
  f("type", r.Type);
}

VN_FIELDS_IN(vn::ladapi, VNLocalBStdinEvent) {
  f("id", r.ID);
  f("stdin_chars", r.StdinChars);
}

namespace vn::ladapi {

std::shared_ptr<VNLADAPI> NewVNLADAPI(log::Logger* logger, const std::string& apiKey) {
  auto api = std::make_shared<VNLADAPI>();
  // Kept as a plain pointer, so the logger must outlive the client.
  api->Log = logger;
  api->APIKey = apiKey;
  return api;
}

void VNLADAPI::FillAuthorizationFields(const std::string&, vnhttp::HTTPClientConfig& conf) {
  conf.HeaderAPIKeyName = "Authorization";
  conf.Apikey = APIKey;
}

vnhttp::LogWriter VNLADAPI::GetIOWriter() const {
  // Copies the pointer instead of capturing this: the writer doesn't depend on the client's
  // lifetime, but it also misses a later change of Log.
  log::Logger* l = Log;
  return [l](int, std::string_view line) {
    if (!l) return;
    std::string text(line);
    text += '\n';
    l->writeRaw(text);
  };
}

Error VNLADAPI::request(std::string_view method, std::string_view path, const vnhttp::JsonBody& body,
                        const vnhttp::ReplyInto& reply) const {
  if (!HTTPCli) return Error("the local-builder connection is not open");
  return HTTPCli->_Request(method, path, body, reply);
}

Result<std::string> VNLADAPI::GetVersion() {
  VNLADVersion v;
  // A true Error means failure; v is formatted only after the request and the decoding have
  // succeeded.
  if (Error e = request("GET", "/version", {},
                        vnhttp::ReplyInto([&v](const std::string& body) { return vnapiv1::fromJsonText(body, v); })))
    return fail(e);
  return fmt::format("Version: {}, Full version: {}", v.Version, v.FullVersion);
}

Error VNLADAPI::RegisterToEvent(const std::string& name) {
  VNLADEvent ev{name};
  return request("POST", "/event/subscribe", vnhttp::JsonBody(vnapiv1::toJson(ev)), {});
}

Error VNLADAPI::UnregisterFromEvent(const std::string& name) {
  VNLADEvent ev{name};
  return request("POST", "/event/unsubscribe", vnhttp::JsonBody(vnapiv1::toJson(ev)), {});
}

}  // namespace vn::ladapi
