/*
 * Turns each zorvik sub-command into a POST whose path selects it. The public wrappers only choose
 * the path; zorvikMainPost does the null check, the logging, the sending and the decoding of the
 * ticket. The log line takes its sub-command from that same path, so the two agree.
 */
#include "vnxxxapi/ladapi/lad_init.h"

namespace vn::ladapi {

std::string getZorvikCmdLine(std::string_view path, const VNLADZorvikCmdStruct& cmd) {
  std::string line = "zorvik";
  auto add = [&line](const std::string& word) {
    // Skipping empty words here avoids double spaces in the joined line.
    if (word.empty()) return;
    line += ' ';
    line += word;
  };
  for (const auto& f : cmd.ZorvikFlags) add(f);
  std::string_view sub = path;
  while (!sub.empty() && sub.back() == '/') sub.remove_suffix(1);
  // Trailing slashes are gone by now, so "/zorvik/vnbuild/" gives "vnbuild". A path without a
  // slash is used whole, and one made only of slashes adds nothing.
  auto slash = sub.rfind('/');
  add(std::string(slash == std::string_view::npos ? sub : sub.substr(slash + 1)));
  for (const auto& f : cmd.SubcmdFlags) add(f);
  return line;
}

Error VNLADAPI::zorvikMainPost(std::string_view path, const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket) {
  if (!cmd) return Error("the VNLADZorvikCmdStruct pointer needs to be different than nil");
  VNLADRunnerTicket dropped;
  if (!ticket) ticket = &dropped;
  // Logged before sending, so the line appears even when the request fails.
  if (Log) Log->infof("[zorvik] command line: {}", getZorvikCmdLine(path, *cmd));
  return request("POST", path, vnhttp::JsonBody(vnapiv1::toJson(*cmd)),
                 vnhttp::ReplyInto([ticket](const std::string& body) { return vnapiv1::fromJsonText(body, *ticket); }));
}

Error VNLADAPI::ZorvikInitPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket) {
  return zorvikMainPost(kZorvikInitPath, cmd, ticket);
}
Error VNLADAPI::ZorvikVNBuildPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket) {
  return zorvikMainPost(kZorvikVNBuildPath, cmd, ticket);
}
Error VNLADAPI::ZorvikServicePost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket) {
  return zorvikMainPost(kZorvikServicePath, cmd, ticket);
}
Error VNLADAPI::ZorvikMetadataPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket) {
  return zorvikMainPost(kZorvikMetadataPath, cmd, ticket);
}
Error VNLADAPI::ZorvikCleanMockPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket) {
  return zorvikMainPost(kZorvikCleanMockPath, cmd, ticket);
}
Error VNLADAPI::ZorvikTestQEMUPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket) {
  return zorvikMainPost(kZorvikTestQEMUPath, cmd, ticket);
}

}  // namespace vn::ladapi
