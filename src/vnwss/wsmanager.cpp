/*
 * Keeps one socket.io link to a server going. connect builds the handshake headers, dials, and
 * publishes the new client as Conn before starting it; the client then reports back through
 * onConnection, onDisconnection and onError. An unexpected drop posts reconnectionRoutine to the
 * reconnector, which waits out the interval, counts the attempt and calls connect again; exhausted
 * tries or closedByProgram end that cycle. Shared state is copied out under mu before a user
 * callback runs, so a callback can call the manager again without blocking on that lock.
 */
#include "vnwss/wsmanager.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "utils/url.h"
#include "vnwss/dispatcher.h"

namespace vn::wss {

std::string_view statusText(ConnectionStatus s) {
  switch (s) {
    case ConnectionStatus::IDLE:
      return "IDLE";
    case ConnectionStatus::CONNECTED:
      return "CONNECTED";
    case ConnectionStatus::DISCONNECTED:
      return "DISCONNECTED";
  }
  // Reached only for a value that is none of the three enumerators.
  return "IDLE";
}

// The channel address: only the scheme, host and port of the server URL count.
Result<std::string> webSocketAddressFor(std::string_view serverURL) {
  auto u = utils::parseURL(serverURL);
  if (!u) return fail(u.error());
  if (u->host.empty()) return failf("missing host in URL {}", serverURL);
  return (u->scheme == "https" ? "wss://" : "ws://") + u->hostPort() + "/socket.io/?EIO=3&transport=websocket";
}

struct WSManager::State : std::enable_shared_from_this<State> {
  // Fixed at construction.
  std::string URL;
  WSCookieDesc cookie;
  vn::log::Logger* log;
  WSCallBacks cbs;
  int intervalSec;
  bool autoSetCallbacks, autoSubscribesEvt;
  std::function<Error(const std::string&)> subscribe;

  std::shared_ptr<Dispatcher> events = std::make_shared<Dispatcher>();  // runs handlers
  Dispatcher reconnector;                                               // runs reconnection attempts

  // Guarded by mu.
  mutable std::mutex mu;
  std::condition_variable wake;  // ends a reconnection wait early when the program closes
  int triesNb;
  std::shared_ptr<SioClient> Conn;
  TransportSettings WSTransport;
  std::map<std::string, std::string> AdditionalHeaders;
  bool Connected = false;
  // Zero marks a first connection and nonzero a reconnection; connect and onConnection both branch
  // on it. It grows before each attempt and returns to 0 only in onConnection, so failed attempts
  // in a row add up against triesNb.
  int ReconnectAttempt = 0;
  // Session id of the link that last dropped unexpectedly, handed to OnReconnectCB.
  std::string OldSID;
  ConnectionStatus Status = ConnectionStatus::IDLE;
  EvtCallBackMap handlers;
  // Tells a wanted close from a drop. CloseWebSocket sets it; ConnectWebSocket clears it unless
  // the status is CONNECTED.
  bool closedByProgram = false;

  std::mutex EmitMutex;

  struct ConnectOutcome {
    Error err;
    // Set only when SioClient::dial fails, and it makes reconnectionRoutine schedule another
    // attempt. An unusable address leaves it false, so that error ends the retries.
    // ConnectWebSocket ignores it: a failed first dial is only reported to the caller.
    bool dialFailed = false;
  };

  template <typename... A>
  void debugf(fmt::format_string<A...> f, A&&... a) {
    if (log) log->debugf(f, std::forward<A>(a)...);
  }

  ConnectOutcome connect(std::string cookieValue, bool reconnecting);
  void onConnection(const Channel& ch);
  void onDisconnection(const Channel& ch);
  void onError(const Channel& ch, const Error& err);
  void scheduleReconnection();
  void reconnectionRoutine();
};

WSManager::WSManager(std::string url, WSCookieDesc cookie, vn::log::Logger* logger, WSCallBacks callbacks,
                     WSReconnectParams reconnect, TransportSettings transport)
    : s_(std::make_shared<State>()) {
  s_->URL = std::move(url);
  s_->cookie = std::move(cookie);
  s_->log = logger;
  s_->cbs = std::move(callbacks);
  // A negative interval becomes 0, which means no pause between attempts.
  s_->intervalSec = std::max(0, reconnect.ReconnectIntervalSec);
  s_->autoSetCallbacks = reconnect.AutoSetCallbacks;
  s_->autoSubscribesEvt = reconnect.AutoSubscribesEvt;
  s_->subscribe = std::move(reconnect.SubscribeToEvtFct);
  s_->triesNb = reconnect.ReconnectTriesNb;
  if (!transport.logger) transport.logger = logger;
  s_->WSTransport = std::move(transport);
}

WSManager::State::ConnectOutcome WSManager::State::connect(std::string cookieValue, bool reconnecting) {
  {
    std::lock_guard lk(mu);
    if (reconnecting && closedByProgram) return {Error("the WebSocket was closed by the program")};
    if (Status == ConnectionStatus::CONNECTED) {
      if (log) log->error("[WS MANAGER] The WebSocket is already connected");
      return {Error("This WebSocket is already connected")};
    }
  }

  // Reconnections pass an empty value, so each attempt asks the callback for a current cookie. A
  // failure here schedules a retry even when the call came from ConnectWebSocket: the caller gets
  // the error while the attempts go on in the background.
  if (cookieValue.empty()) {
    Result<std::string> v =
        cookie.GetCookieValueCB ? cookie.GetCookieValueCB() : Result<std::string>(fail("no cookie value callback"));
    if (!v) {
      debugf("[WS MANAGER] An error occurred while getting a cookie value: {}\n", v.error().message());
      scheduleReconnection();
      return {v.error()};
    }
    cookieValue = *v;
  }

  TransportSettings transport;
  {
    std::lock_guard lk(mu);
    // After a drop the set still holds the previous handshake's headers: its cookie goes,
    // so exactly one Cookie header (with the session id of now) is sent.
    if (ReconnectAttempt != 0)
      WSTransport.headers.remove("Cookie");
    else
      WSTransport.headers.clear();
    WSTransport.headers.add("Cookie", cookie.CookieName + "=" + cookieValue);
    // These come after the cookie and use set, so an additional header named Cookie replaces the
    // one just added.
    for (const auto& [k, v] : AdditionalHeaders) WSTransport.headers.set(k, v);
    // The dial works on this copy, since it runs without the lock and setAdditionalHeader may be
    // called meanwhile.
    transport = WSTransport;
  }

  auto address = webSocketAddressFor(URL);
  if (!address) {
    if (log)
      log->errorf("[WS MANAGER] An error occurred while parsing the URL {}. Error: {}\n", URL,
                  address.error().message());
    return {address.error()};
  }

  auto dialed = SioClient::dial(*address, transport, events);
  if (!dialed) {
    debugf("[WS MANAGER] An error occurred while connecting to the WebSocket on {}. Error: {}\n", *address,
           dialed.error().message());
    return {dialed.error(), true};
  }
  std::shared_ptr<SioClient> client = *dialed;

  // The callbacks hold a weak_ptr because the State owns the client through Conn; a shared_ptr
  // here would form a cycle and keep both alive. Once the State is gone they do nothing.
  std::weak_ptr<State> weak = weak_from_this();
  client->onDisconnection([weak](const Channel& ch) {
    if (auto s = weak.lock()) s->onDisconnection(ch);
  });
  client->onConnection([weak](const Channel& ch) {
    if (auto s = weak.lock()) s->onConnection(ch);
  });
  client->onError([weak](const Channel& ch, const Error& e) {
    if (auto s = weak.lock()) s->onError(ch, e);
  });

  std::shared_ptr<SioClient> previous;
  bool abandoned = false;
  {
    std::lock_guard lk(mu);
    // The program may have closed the manager during the dial, when this client was not yet in
    // Conn for CloseWebSocket to find. It is closed below instead of being published.
    if (reconnecting && closedByProgram) {
      abandoned = true;
    } else {
      previous = std::move(Conn);
      Conn = client;
    }
  }
  if (abandoned) {
    client->close();
    return {Error("the WebSocket was closed by the program")};
  }
  previous.reset();  // waits for its I/O thread, outside the lock
  // Starting comes last: onConnection and onDisconnection ignore a client that is not Conn, so an
  // event arriving before the assignment above would be lost.
  client->start();
  return {};
}

void WSManager::State::onConnection(const Channel& ch) {
  {
    std::lock_guard lk(mu);
    if (ch.client() != Conn || closedByProgram) return;  // a link the program no longer wants
  }
  debugf("[WS MANAGER] WebSocket connection for {}\n", URL);
  int attempt;
  EvtCallBackMap toRegister;
  std::string oldSID;
  {
    std::lock_guard lk(mu);
    Connected = true;
    Status = ConnectionStatus::CONNECTED;
    attempt = ReconnectAttempt;
    if (attempt != 0) {
      ReconnectAttempt = 0;
      // The table is copied so that the registration and subscription loops below run without mu.
      toRegister = handlers;
      oldSID = OldSID;
    }
  }
  // A first connection registers nothing from the table and calls OnConnectCB. A link that came up
  // after counted attempts goes on to the steps below and ends in OnReconnectCB instead.
  if (attempt == 0) {
    if (cbs.OnConnectCB) cbs.OnConnectCB(ch);
    return;
  }
  if (autoSetCallbacks) {
    for (const auto& [name, h] : toRegister) {
      if (Error e = ch.client()->on(name, h))
        debugf("[WS MANAGER] An error occurred when recording callback for event: {}. Error: {}", name, e.message());
    }
  }
  if (autoSubscribesEvt && subscribe) {
    for (const auto& [name, h] : toRegister) {
      if (Error e = subscribe(name))
        debugf("[WS MANAGER] An error occurred during subscribe to event: {}. Error: {}", name, e.message());
    }
  }
  if (cbs.OnReconnectCB) cbs.OnReconnectCB(oldSID, ch);
}

void WSManager::State::onDisconnection(const Channel& ch) {
  {
    std::lock_guard lk(mu);
    // A replaced client may still report its end; acting on it would mark the current link as
    // dropped and start a needless reconnection.
    if (ch.client() != Conn) return;
  }
  debugf("[WS MANAGER] WebSocket Disconnection for {}\n", URL);
  bool expected;
  {
    std::lock_guard lk(mu);
    Status = ConnectionStatus::DISCONNECTED;
    // Only the program's own close is expected. A link that drops before the server's
    // connect packet (Connected never set) is a drop like any other.
    expected = closedByProgram;
    if (!expected) {
      Connected = false;
      OldSID = ch.id();
    }
  }
  if (expected) {
    ch.close();
    return;
  }
  debugf("[WS MANAGER] WebSocket Disconnection while not expecting it");
  if (cbs.OnDisconnectCB) cbs.OnDisconnectCB(ch);
  scheduleReconnection();
}

void WSManager::State::onError(const Channel& ch, const Error& err) {
  debugf("[WS MANAGER] WebSocket error for {}. Error: {}\n", URL, err.message());
  if (cbs.OnErrorCB) cbs.OnErrorCB(ch, err);
}

void WSManager::State::scheduleReconnection() {
  reconnector.post([self = shared_from_this()] { self->reconnectionRoutine(); });
}

void WSManager::State::reconnectionRoutine() {
  // With triesNb 3, attempts run while the counter is 0, 1 and 2; at 3 the test fails and
  // OnEndOfAttemptsCB is called. With triesNb 0 the test fails at once. The caller must hold mu.
  auto triesLeft = [this] { return triesNb == -1 || ReconnectAttempt < triesNb; };
  bool go;
  {
    std::unique_lock lk(mu);
    if (closedByProgram) return;
    go = triesLeft();
    if (go) {
      // The wait releases mu, so CloseWebSocket can set closedByProgram and wake it. The predicate
      // keeps a spurious wakeup from cutting the interval short.
      wake.wait_for(lk, std::chrono::seconds(intervalSec), [&] { return closedByProgram; });
      if (closedByProgram) return;
      go = triesLeft();  // the tries may have been lowered while waiting
    }
  }
  if (!go) {
    debugf("[WS MANAGER] The maximum number of reconnection attempts have been reached for the WebSocket on: {}", URL);
    if (cbs.OnEndOfAttemptsCB) {
      std::shared_ptr<SioClient> c;
      {
        std::lock_guard lk(mu);
        c = Conn;
      }
      // Runs on the reconnection thread, without mu. The channel is empty when no dial has ever
      // succeeded.
      cbs.OnEndOfAttemptsCB(Channel(c));
    }
    return;
  }
  int n;
  {
    std::lock_guard lk(mu);
    n = ++ReconnectAttempt;
  }
  if (log) {
    // Attempts 10, 20, 30 and so on are logged at info level, the others at debug level, so a long
    // outage does not flood the log.
    if (n % 10 == 0)
      log->infof("[WS MANAGER] New attempt (n°{}) for WebSocket reconnection on {}", n, URL);
    else
      log->debugf("[WS MANAGER] New attempt (n°{}) for WebSocket reconnection on {}", n, URL);
  }
  ConnectOutcome r = connect("", true);
  // A refused or failed dial is one more failed attempt: the next one follows after the same
  // interval, within the same count. (A cookie failure already scheduled it.)
  if (r.dialFailed) scheduleReconnection();
}

Error WSManager::ConnectWebSocket(const std::string& cookieValue) {
  {
    std::lock_guard lk(s_->mu);
    // Permits connecting again after a close. While connected the flag stays as it is, since
    // connect is going to refuse the call.
    if (s_->Status != ConnectionStatus::CONNECTED) s_->closedByProgram = false;
  }
  return s_->connect(cookieValue, false).err;
}

Error WSManager::RecordEventCallBack(const std::string& name, EventHandler handler) {
  bool existed;
  std::shared_ptr<SioClient> conn;
  {
    std::lock_guard lk(s_->mu);
    existed = s_->handlers.count(name) != 0;
    // The handler is kept even if the call returns an error because there is no connection yet.
    // Such a handler is registered only by a later reconnection with autoSetCallbacks, not by the
    // first connection.
    s_->handlers[name] = handler;
    conn = s_->Conn;
  }
  if (existed && s_->log)
    s_->log->warnf("[WS MANAGER] A callback is already saved for {}. It will be overwritten...", name);
  Error e = conn ? conn->on(name, std::move(handler)) : Error("the WebSocket has never been connected");
  if (e)
    s_->debugf("[WS MANAGER] An error occurred when recording callback for event: {}. Error: {}\n", name, e.message());
  return e;
}

Error WSManager::SendEvent(const std::string& name, const ojson& payload) {
  std::shared_ptr<SioClient> conn;
  {
    std::lock_guard lk(s_->mu);
    if (s_->Status == ConnectionStatus::CONNECTED) conn = s_->Conn;
  }
  if (!conn) {
    s_->debugf("[WS MANAGER] The WebSocket is not connected");
    return Error("the WebSocket needs to be connected to emit an event");
  }
  // One emit at a time. mu is already released here, so a slow send does not hold up status
  // queries or connection callbacks.
  std::lock_guard emit(s_->EmitMutex);
  Error e = conn->emit(name, payload);
  if (e) s_->debugf("[WS MANAGER] An error occurred while sending the event: {}. Error: {}\n", name, e.message());
  return e;
}

Error WSManager::CloseWebSocket() {
  std::shared_ptr<SioClient> conn;
  ConnectionStatus status;
  {
    std::lock_guard lk(s_->mu);
    s_->Connected = false;
    // Set under mu before the notify, so a reconnection about to wait either sees the flag or is
    // woken.
    s_->closedByProgram = true;
    status = s_->Status;
    conn = s_->Conn;
  }
  s_->wake.notify_all();
  Error result;
  if (status != ConnectionStatus::CONNECTED) {
    s_->debugf("[WS MANAGER] The WebSocket is not connected");
    result = Error("The WebSocket needs to be connected to close it");
  }
  // Closed even when an error is returned: a link whose connect packet has not been handled yet
  // has no CONNECTED status but is already open.
  if (conn) conn->close();
  return result;
}

void WSManager::setAdditionalHeader(const std::string& name, const std::string& value) {
  std::lock_guard lk(s_->mu);
  s_->AdditionalHeaders[name] = value;
}

// Does not wake a pending wait: reconnectionRoutine reads the new value once the interval is over.
// Lowering the number below the attempts already made therefore ends in OnEndOfAttemptsCB.
void WSManager::setReconnectTriesNb(int n) {
  std::lock_guard lk(s_->mu);
  s_->triesNb = n;
}

int WSManager::reconnectTriesNb() const {
  std::lock_guard lk(s_->mu);
  return s_->triesNb;
}

ConnectionStatus WSManager::status() const {
  std::lock_guard lk(s_->mu);
  return s_->Status;
}

// Can differ from status(): CloseWebSocket clears this flag at once, while Status stays CONNECTED
// until onDisconnection has run.
bool WSManager::connected() const {
  std::lock_guard lk(s_->mu);
  return s_->Connected;
}

bool WSManager::opened() const {
  std::lock_guard lk(s_->mu);
  return s_->Conn != nullptr;
}

int WSManager::reconnectAttempt() const {
  std::lock_guard lk(s_->mu);
  return s_->ReconnectAttempt;
}

std::string WSManager::oldSID() const {
  std::lock_guard lk(s_->mu);
  return s_->OldSID;
}

// Needs no lock, since URL does not change after construction.
const std::string& WSManager::url() const { return s_->URL; }

Channel WSManager::channel() const {
  std::lock_guard lk(s_->mu);
  return Channel(s_->Conn);
}

}  // namespace vn::wss
