/*
 * Builds the websocket manager of a connection and supplies its cookie, event subscription and
 * callbacks. The work sits in free functions that take the API functions, logger or queue as
 * arguments; the manager's lambdas and the public methods of IOSockClient both call them, so the
 * two routes behave alike. A disconnection travels from the manager's callback into the queue that
 * DisconnectionChan also holds.
 */
#include "vnconnect/iosocket_client.h"

#include "core/gofmt.h"

namespace vn::vnconnect {

namespace {

using vn::wss::Channel;

// The first n characters (UTF-8 sequences; a stray byte counts as one), as Go's precision
// on a quoted text takes them.
std::string_view firstChars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 0xE, so three;
    // 0xF0 >> 3 is 0x1E, so four.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    // A sequence cut off by the end of the text counts as one byte, which keeps the loop below
    // inside the view.
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) {
        len = 1;
        break;
      }
    i += len;
    ++count;
  }
  // For "aéb" and n = 2, i goes 0, 1, 3, and the three bytes of "aé" are returned.
  return s.substr(0, i);
}

// The version request must come first, as it may refresh the session whose id is read afterwards.
// If it fails, its error is returned and no id is read; without a sessionID function the cookie is
// empty.
Result<std::string> getCookie(const IOSockAPI& api) {
  if (!api.getVersion) return fail("no version request for the session cookie");
  auto v = api.getVersion();
  if (!v) return fail(v.error());
  return api.sessionID ? api.sessionID() : std::string();
}

Error registerToEvent(const IOSockAPI& api, const std::string& name) {
  debugPrettyPrint(api.logger, "Register event added = ", name);
  if (!api.registerToEvent) return Error("no event registration for this connection");
  return api.registerToEvent(name);
}

void onConnect(vn::log::Logger* log) {
  if (log) log->info("WS Connection event");
}

void onDisconnect(vn::log::Logger* log, const std::shared_ptr<vn::Chan<bool>>& chan) {
  if (log) log->info("WS disconnection event");
  // Nothing may read the queue (the factory's): a taken slot drops the signal, never waits.
  chan->trySend(true);
}

void onError(vn::log::Logger* log, const Error& err) {
  if (!log) return;
  if (err.stack().empty())
    log->errorf("WS Error event: {}", err.message());
  else
    log->errorf("WS Error event: {}\n{}", err.message(), err.stack());
}

void onReconnect(vn::log::Logger* log) {
  if (log) log->debug("WS Reconnection event");
}

// The lambdas own copies of api and a share of the queue, but the logger is a bare pointer and
// must outlive the manager.
vn::wss::WSManager makeManager(const std::string& url, const IOSockAPI& api,
                               const std::shared_ptr<vn::Chan<bool>>& chan, vn::wss::TransportSettings transport) {
  vn::log::Logger* log = api.logger;
  // The cookie is passed as a function, not a value, so each call makes a new version request.
  vn::wss::WSCookieDesc cookie{api.cookieKey, [api] { return getCookie(api); }};
  vn::wss::WSReconnectParams rp;
  rp.ReconnectTriesNb = -1;
  rp.ReconnectIntervalSec = 2;
  rp.AutoSetCallbacks = true;
  rp.AutoSubscribesEvt = true;
  rp.SubscribeToEvtFct = [api](const std::string& name) { return registerToEvent(api, name); };
  vn::wss::WSCallBacks cbs;
  cbs.OnConnectCB = [log](const Channel&) { onConnect(log); };
  cbs.OnDisconnectCB = [log, chan](const Channel&) { onDisconnect(log, chan); };
  cbs.OnErrorCB = [log](const Channel&, const Error& e) { onError(log, e); };
  cbs.OnReconnectCB = [log](const std::string&, const Channel&) { onReconnect(log); };
  // Fills a gap only: a logger the caller put into transport stays.
  if (!transport.logger) transport.logger = log;
  return vn::wss::WSManager(url, std::move(cookie), log, std::move(cbs), std::move(rp), std::move(transport));
}

}  // namespace

// The queue is made here, before delegating, so that the manager's callback and DisconnectionChan
// get the same one.
IOSockClient::IOSockClient(std::string url, IOSockAPI api, vn::wss::TransportSettings transport)
    : IOSockClient(std::move(url), std::move(api), std::move(transport), std::make_shared<vn::Chan<bool>>(1)) {}

// The manager's callbacks hold the queue and copies of the API functions, not this object,
// which may be moved.
IOSockClient::IOSockClient(std::string url, IOSockAPI api, vn::wss::TransportSettings transport,
                           std::shared_ptr<vn::Chan<bool>> chan)
    : URL(std::move(url)),
      WebSocket(makeManager(URL, api, chan, std::move(transport))),
      APIInterface(std::move(api)),
      DisconnectionChan(std::move(chan)) {}

// These methods read APIInterface at call time; changing that member later does not reach the
// copies held by the manager's callbacks.
Result<std::string> IOSockClient::GetCookie() const { return getCookie(APIInterface); }

Error IOSockClient::RegisterToEvent(const std::string& name) const { return registerToEvent(APIInterface, name); }

void IOSockClient::WSOnConnect(const vn::wss::Channel&) const { onConnect(APIInterface.logger); }

void IOSockClient::WSOnDisconnect(const vn::wss::Channel&) const {
  onDisconnect(APIInterface.logger, DisconnectionChan);
}

void IOSockClient::WSOnError(const vn::wss::Channel&, const Error& err) const { onError(APIInterface.logger, err); }

void IOSockClient::WSOnReconnect(const std::string&, const vn::wss::Channel&) const {
  onReconnect(APIInterface.logger);
}

Result<IOSockClient> NewIoSocketClient(const std::string& url, IOSockAPI api, vn::wss::TransportSettings transport) {
  return IOSockClient(url, std::move(api), std::move(transport));
}

void debugPrettyPrint(vn::log::Logger* logger, std::string_view prefix, std::string_view value) {
  if (!logger) return;
  if (logger->level() == vn::log::Level::Trace) {
    logger->tracef("{}{}", prefix, value);
  } else if (logger->level() == vn::log::Level::Debug) {
    if (value.size() <= 500)
      logger->debugf("{}{}", prefix, value);
    else
      logger->debugf("{}{} <TRUNCATED 500/{}>...", prefix, vn::goQuote(firstChars(value, 500)), value.size());
  }
}

void debugPrettyPrintJSON(vn::log::Logger* logger, std::string_view prefix, const vn::ojson& value) {
  // Tested before the conversion, so no JSON text is built for a level that would drop it.
  if (!logger || logger->level() < vn::log::Level::Debug) return;
  debugPrettyPrint(logger, prefix, value.is_string() ? value.get<std::string>() : vn::toCompactJson(value));
}

}  // namespace vn::vnconnect
