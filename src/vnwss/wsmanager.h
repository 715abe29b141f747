// The websocket event manager: opens the socket.io channel of a back end with the session
// cookie and extra headers in the handshake, keeps the table of event handlers, sends events
// under a mutex, closes the channel, and after an unexpected drop reconnects, registering the
// stored handlers and subscribing the stored event names on the server again.
//
// Copies of a WSManager share one state. Status, Connected, ReconnectAttempt, OldSID, the
// handler table and the reconnection tries live under one lock, which is never held while a
// callback or handler runs. Handlers and connection callbacks run on the dispatcher thread
// of the manager; each reconnection attempt runs on the reconnection thread. CloseWebSocket
// is idempotent and safe from any thread, and stops any reconnection in progress.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "vnwss/sio_client.h"

namespace vn::wss {

enum class ConnectionStatus { IDLE, CONNECTED, DISCONNECTED };
std::string_view statusText(ConnectionStatus s);  // "IDLE", "CONNECTED", "DISCONNECTED"

using EvtCallBackMap = std::map<std::string, EventHandler>;

struct WSCookieDesc {
  std::string CookieName;
  std::function<Result<std::string>()> GetCookieValueCB;
};

struct WSReconnectParams {
  int ReconnectTriesNb = -1;      // -1: unlimited
  int ReconnectIntervalSec = 2;   // between a drop or a failed attempt and the next attempt
  bool AutoSetCallbacks = true;   // register the stored handlers on a new connection
  bool AutoSubscribesEvt = true;  // subscribe the stored event names again
  std::function<Error(const std::string&)> SubscribeToEvtFct;
};

struct WSCallBacks {
  ChannelHandler OnConnectCB;
  ChannelHandler OnDisconnectCB;
  ErrorHandler OnErrorCB;
  std::function<void(const std::string& oldSID, const Channel&)> OnReconnectCB;
  ChannelHandler OnEndOfAttemptsCB;
};

// The channel address of a server URL: wss:// for https (any letter case), else ws://, the
// host, the port when the URL has one, then the socket.io path. The URL's path is not used.
Result<std::string> webSocketAddressFor(std::string_view serverURL);

class WSManager {
 public:
  WSManager(std::string url, WSCookieDesc cookie, vn::log::Logger* logger, WSCallBacks callbacks,
            WSReconnectParams reconnect, TransportSettings transport = {});

  // Dials the server. An empty cookie value is asked from the cookie callback.
  Error ConnectWebSocket(const std::string& cookieValue);
  // Stores the handler (replacing) and registers it on the current connection.
  Error RecordEventCallBack(const std::string& name, EventHandler handler);
  Error SendEvent(const std::string& name, const ojson& payload);
  Error CloseWebSocket();

  // Extra handshake header ("Authorization"); replaces a header of the same name.
  void setAdditionalHeader(const std::string& name, const std::string& value);
  // The reconnection tries may be lowered while the connection lives (0: never again).
  void setReconnectTriesNb(int n);
  int reconnectTriesNb() const;

  ConnectionStatus status() const;
  bool connected() const;
  // A link was opened, even if the server's connect packet has not been read yet (the status
  // is still IDLE then, and events may already be on their way).
  bool opened() const;
  int reconnectAttempt() const;
  std::string oldSID() const;
  const std::string& url() const;
  Channel channel() const;  // the current connection (may be empty)

  struct State;

 private:
  std::shared_ptr<State> s_;
};

}  // namespace vn::wss
