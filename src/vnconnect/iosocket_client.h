// IOSockClient: the socket.io client of one live connection (factory or local builder). It
// wraps the websocket event manager with what the connection supplies: the session cookie
// (the HTTP client's session id, fresh after a version request), the server-side
// subscription of event names, the connection callbacks with their log lines, and a
// one-slot disconnection queue that the local-builder relay watches.
//
// The API client and the HTTP client reach it through IOSockAPI, a set of plain functions,
// so this file does not depend on either.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/chan.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "vnwss/wsmanager.h"

namespace vn::vnconnect {

// What the socket client uses of the connection's API client and HTTP client.
struct IOSockAPI {
  std::string cookieKey;                                     // GetCookieKey: "vn-sid", "vn_lad_id"
  std::function<Result<std::string>()> getVersion;           // GetVersion
  std::function<std::string()> sessionID;                    // the HTTP client's current session id
  std::function<Error(const std::string&)> registerToEvent;  // RegisterToEvent: the server-side subscription
  vn::log::Logger* logger = nullptr;                         // GetLogger
};

class IOSockClient {
 public:
  IOSockClient(std::string url, IOSockAPI api, vn::wss::TransportSettings transport);

  std::string URL;
  vn::wss::WSManager WebSocket;
  bool Connected = false;  // kept for the record's shape; the manager holds the real state
  IOSockAPI APIInterface;
  // Room for one value; a drop puts true when the slot is free and never waits.
  std::shared_ptr<vn::Chan<bool>> DisconnectionChan;

  // The API client's version request (which may refresh the HTTP session), then the HTTP
  // client's session id of now.
  Result<std::string> GetCookie() const;
  // Subscribes the program to the event on the server, through the API client.
  Error RegisterToEvent(const std::string& name) const;

  void WSOnConnect(const vn::wss::Channel& ch) const;
  void WSOnDisconnect(const vn::wss::Channel& ch) const;
  void WSOnError(const vn::wss::Channel& ch, const Error& err) const;
  void WSOnReconnect(const std::string& oldSID, const vn::wss::Channel& ch) const;

 private:
  IOSockClient(std::string url, IOSockAPI api, vn::wss::TransportSettings transport,
               std::shared_ptr<vn::Chan<bool>> chan);
};

// The same settings for both back ends: the API client's cookie name, GetCookie, unlimited
// tries every 2 s with handlers and subscriptions restored, pings every 25 s, 60 s time-outs,
// 32 KiB buffers. transport may override the time limits and add trust anchors (tests).
// The error is always empty.
Result<IOSockClient> NewIoSocketClient(const std::string& url, IOSockAPI api,
                                       vn::wss::TransportSettings transport = {});

// Logs prefix and value: the whole value at trace level; at debug level the value, or its
// first 500 characters quoted and marked truncated when it is longer; nothing otherwise.
// The JSON form logs a JSON value in its compact text (a text as it stands).
void debugPrettyPrint(vn::log::Logger* logger, std::string_view prefix, std::string_view value);
void debugPrettyPrintJSON(vn::log::Logger* logger, std::string_view prefix, const vn::ojson& value);

}  // namespace vn::vnconnect
