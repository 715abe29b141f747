/*
 * Sends a command record to the agent and decodes the reply's ticket for the caller.
 */
#include "vnxxxapi/ladapi/lad_init.h"

namespace vn::ladapi {

Error VNLADAPI::ExecPost(const VNLADExecCmdStruct* cmd, VNLADRunnerTicket* ticket) {
  if (!cmd) return Error("the VNLADExecCmdStruct pointer needs to be different than nil");
  // Declared at function scope so that the reply handler's pointer stays valid for the whole
  // request.
  VNLADRunnerTicket dropped;
  if (!ticket) ticket = &dropped;
  if (Log) {
    Log->infof("[zorvik] working dir : {}", cmd->WorkingDir);
    Log->infof("[zorvik] command line: {}", cmd->CmdLine);
  }
  return request("POST", "/exec", vnhttp::JsonBody(vnapiv1::toJson(*cmd)),
                 vnhttp::ReplyInto([ticket](const std::string& body) { return vnapiv1::fromJsonText(body, *ticket); }));
}

}  // namespace vn::ladapi
