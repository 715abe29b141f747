// VNLADAPI: the client of the local-builder agent, the process that runs command lines, the
// `zorvik` packaging tool, mock and QEMU in the build environment. It is the second
// implementation of the API-client interface, so the one connection builder opens either back
// end. Every process-starting request answers at once with a ticket; the process's output and
// its end arrive later as events ("stdout", "stderr", "process_ended") on the websocket.
//
// Authentication: every HTTP request carries the agent's API key as the whole value of its
// Authorization header (no header when the key is empty); the websocket handshake carries
// instead "Bearer <token of the local-builder record>" and the session cookie "vn_lad_id".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.h"
#include "vnapiv1/types.h"
#include "vnconnect/api_interface.h"

namespace vn::ladapi {

using vnapiv1::List;

// ---- Request and reply records (embedded records' keys come first, at the top level) ----

struct VNLADWinSize {
  std::int64_t WinSizeRows = 0;  // "win_size_rows"
  std::int64_t WinSizeCol = 0;   // "win_size_columns"
};
VN_RECORD(VNLADWinSize);

struct VNLADMainCmdParams : VNLADWinSize {
  std::string WorkingDir;  // "working_directory": empty = the agent's default
};
VN_RECORD(VNLADMainCmdParams);

// Body of POST /exec.
struct VNLADExecCmdStruct : VNLADMainCmdParams {
  std::string CmdLine;  // "command_line": the words joined by single spaces
};
VN_RECORD(VNLADExecCmdStruct);

// Body of the zorvik sub-command requests; lists never set are sent as null.
struct VNLADZorvikCmdStruct : VNLADMainCmdParams {
  List<std::string> ZorvikFlags;  // "zorvik_flags": before the sub-command
  List<std::string> SubcmdFlags;  // "subcommand_flags": after the sub-command
};
VN_RECORD(VNLADZorvikCmdStruct);

struct VNLADRunnerTicket {
  std::string ID;  // "id"
};
VN_RECORD(VNLADRunnerTicket);

// Body of PUT /terminal/size.
struct VNLADWinResize : VNLADWinSize {
  std::string ID;  // "id": the ticket whose terminal is resized
};
VN_RECORD(VNLADWinResize);

// Body of POST /terminal/signal.
struct VNLADSignalSend {
  std::string ID;      // "id"
  std::string Signal;  // "signal": the signal's descriptive name, e.g. "terminated"
};
VN_RECORD(VNLADSignalSend);

struct VNLADVersion {
  std::string Version;      // "version"
  std::string FullVersion;  // "full_version"
};
VN_RECORD(VNLADVersion);

// Body of the subscribe and unsubscribe requests.
struct VNLADEvent {
  std::string Event;  // "event"
};
VN_RECORD(VNLADEvent);

// Payload of the agent's "stdout", "stderr" and "process_ended" events. Consumers route on
// Type, not on the socket.io event name.
struct VNLocalBuilderEvent {
  std::string ID;           // "id": the ticket
  std::string Line;         // "std_line": output with its own line ends
  std::int64_t Status = 0;  // "status": exit status, meaningful in "process_ended"
  std::string Type;         // "type": the event name again
};
VN_RECORD(VNLocalBuilderEvent);

// Payload of the "stdin" event sent to the agent.
struct VNLocalBStdinEvent {
  std::string ID;          // "id"
  std::string StdinChars;  // "stdin_chars": as typed
};
VN_RECORD(VNLocalBStdinEvent);

inline constexpr char kLadEvtStdout[] = "stdout";
inline constexpr char kLadEvtStderr[] = "stderr";
inline constexpr char kLadEvtProcessEnded[] = "process_ended";
inline constexpr char kLadEvtStdin[] = "stdin";

// ---- The client ----

class VNLADAPI final : public vnconnect::VNCLIAPIInterface {
 public:
  std::shared_ptr<vnhttp::HTTPClient> HTTPCli;  // set by the connection builder
  log::Logger* Log = nullptr;                   // the program logger
  std::string APIKey;                           // the agent's API key (a setting); empty: no header

  // Authorization: the API key, whole; the token is not used.
  void FillAuthorizationFields(const std::string& token, vnhttp::HTTPClientConfig& conf) override;
  std::string GetCookieKey() const override { return "vn_lad_id"; }
  std::shared_ptr<vnhttp::HTTPClient> GetHTTPClient() const override { return HTTPCli; }
  // The program logger's destination, written straight (filtered by the HTTP client's level only).
  vnhttp::LogWriter GetIOWriter() const override;
  std::string GetLogPrefix() const override { return "[VNLAD] "; }
  log::Logger* GetLogger() const override { return Log; }
  std::string GetURLPrefix() const override { return "/api/v1"; }
  // GET /version: "Version: %s, Full version: %s"; one request each time.
  Result<std::string> GetVersion() override;
  // The agent needs no login.
  Error InitiateAuthentication() override { return {}; }
  // POST /event/subscribe {"event": name}.
  Error RegisterToEvent(const std::string& name) override;
  void SetHTTPClient(std::shared_ptr<vnhttp::HTTPClient> client) override { HTTPCli = std::move(client); }
  // POST /event/unsubscribe {"event": name}.
  Error UnregisterFromEvent(const std::string& name) override;

  // POST /exec; the reply's ticket goes into ticket (or a dropped one). No command record: the
  // error "the VNLADExecCmdStruct pointer needs to be different than nil", nothing sent.
  Error ExecPost(const VNLADExecCmdStruct* cmd, VNLADRunnerTicket* ticket);

  // The zorvik sub-commands: POST /zorvik/<sub-command> through zorvikMainPost.
  Error ZorvikInitPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket);
  Error ZorvikVNBuildPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket);
  Error ZorvikServicePost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket);
  Error ZorvikMetadataPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket);
  Error ZorvikCleanMockPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket);
  Error ZorvikTestQEMUPost(const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket);
  // No command record: "the VNLADZorvikCmdStruct pointer needs to be different than nil",
  // nothing sent; otherwise logs the command line the agent is expected to run and POSTs.
  Error zorvikMainPost(std::string_view path, const VNLADZorvikCmdStruct* cmd, VNLADRunnerTicket* ticket);

  // PUT /terminal/size. No record: "the VNLADWinResize pointer needs to be different than nil".
  Error TerminalSizePut(const VNLADWinResize* resize);
  // POST /terminal/signal. No record: "the VNLADSignalSend pointer needs to be different than nil".
  Error TerminalSendSignalPost(const VNLADSignalSend* sig);

 private:
  Error request(std::string_view method, std::string_view path, const vnhttp::JsonBody& body,
                const vnhttp::ReplyInto& reply) const;
};

inline constexpr char kZorvikInitPath[] = "/zorvik/init";
inline constexpr char kZorvikVNBuildPath[] = "/zorvik/vnbuild";
inline constexpr char kZorvikServicePath[] = "/zorvik/service";
inline constexpr char kZorvikMetadataPath[] = "/zorvik/metadata";
inline constexpr char kZorvikCleanMockPath[] = "/zorvik/cleanmock";
inline constexpr char kZorvikTestQEMUPath[] = "/zorvik/testqemu";

// The command the agent is expected to run, for the log: "zorvik", the non-empty zorvik flags,
// the last element of path, the non-empty sub-command flags, joined by single spaces.
std::string getZorvikCmdLine(std::string_view path, const VNLADZorvikCmdStruct& cmd);

// A client bound to the program logger, with the agent's API key.
std::shared_ptr<VNLADAPI> NewVNLADAPI(log::Logger* logger, const std::string& apiKey);

}  // namespace vn::ladapi
