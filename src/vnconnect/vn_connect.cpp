/*
 * Opens and closes a connection described by a VNCLIConnection record. VNConnInit normalises the
 * address, builds the HTTP client, gives it to the API client, wraps that in a socket client and,
 * if asked, authenticates, opens the websocket and subscribes the events, in that order. The API
 * client is the shared link: the socket client reaches the HTTP session through it, and
 * VNConnClose uses it to update the cookie file before closing the websocket.
 */
#include "vnconnect/vn_connect.h"

#include <utility>

#include <fmt/format.h>

#include "utils/files.h"
#include "utils/url.h"
#include "vnapiv1/codec_impl.h"
#include "vnhttp/helpers.h"

VN_FIELDS_IN(vn::vnconnect, VNCLIConnection) {
  f("alias", r.Alias);
  f("serverurl", r.ServerURL);
  f("token", r.AccessToken);
  f("is_admin", r.IsAdmin);
  f("localbuilder_url", r.LocalBuilderURL);
  f("pkgsdir", r.PkgsDir);
  f("sourcesdir", r.SourcesDir);
  f("localbuilder_root_dir", r.LocalBuilderRootDir);
}

namespace vn::vnconnect {

namespace {

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The HTTP client's level for the program logger's level name.
int httpLevelFor(const log::Logger& logger) {
  auto [level, err] = vnhttp::HTTPClient::_setLogLevel(log::levelName(logger.level()));
  // A level name the HTTP client does not accept falls back to warning.
  return err ? vnhttp::kLevelWarning : level;
}

}  // namespace

ojson VNCLIConnection::toJson() const { return vnapiv1::toJson(*this); }

std::string normaliseServerURL(const std::string& url) {
  if (allDigits(url)) return "http://localhost:" + url;
  if (url.starts_with("http://") || url.starts_with("https://")) return url;
  auto parts = utils::parseURL("http://" + url);
  if (parts && utils::isLoopbackHost(parts->host)) return "http://" + url;
  return "https://" + url;
}

std::string cookieFilePath(const std::string& configDir, const std::string& alias) {
  // configDir must end with its separator, since "cookies/" is appended directly.
  if (utils::isPlainFileName(alias)) return configDir + "cookies/" + alias + "_cookie_file.gb";
  // An alias that is no plain file name (a record edited by hand: new ones are refused) must
  // not lead out of the cookies directory: "/", "%" and control bytes are %-escaped.
  std::string name;
  // "a/b" gives "a%2Fb". Escaping "%" as well keeps two different aliases that pass through this
  // loop from ending in the same name.
  for (unsigned char c : alias) {
    if (c == '/' || c == '%' || c < 0x20 || c == 0x7f)
      name += fmt::format("%{:02X}", c);
    else
      name += static_cast<char>(c);
  }
  return configDir + "cookies/" + name + "_cookie_file.gb";
}

Error VNDelCookieFile(const std::string& configDir, const std::string& alias) {
  return utils::RemoveFileIfExists(cookieFilePath(configDir, alias));
}

void VNCLIExtConnection::VNConnClose() {
  // Lets one caller through; later calls return at once, perhaps before the first has finished.
  if (closed_.exchange(true)) return;
  log::Logger* logger = API ? API->GetLogger() : nullptr;
  if (logger) logger->debug("Closing HTTP client session...");
  if (API) {
    if (auto client = API->GetHTTPClient()) {
      // A failed cookie update is logged and does not keep the websocket from being closed.
      if (Error e = client->UpdateCookieFile(); e && logger) logger->error(e.message());
    }
  }
  if (logger) logger->debug("Closing WebSocket connection...");
  // A websocket that dropped is closed as well: that stops its reconnection attempts.
  if (WSocket && WSocket->WebSocket.status() != wss::ConnectionStatus::IDLE) (void)WSocket->WebSocket.CloseWebSocket();
}

// api must not be null. A bad address, a failed HTTP client or failed authentication returns no
// connection; an error from the socket client, the websocket or an event comes with the
// connection, which the caller can still close.
ConnInitResult VNConnInit(const VNCLIConnection& rec, const std::string& configDir,
                          std::shared_ptr<VNCLIAPIInterface> api, bool wsNeeded,
                          const std::vector<std::string>& eventNames, const wss::EventHandler& handler) {
  auto conn = std::make_shared<VNCLIExtConnection>(api);
  log::Logger* logger = api->GetLogger();
  std::string url = normaliseServerURL(rec.ServerURL);
  if (logger) logger->debugf("Connect HTTP client on {}", url);
  if (auto parts = vnhttp::parseURL(url); !parts || parts->host.empty()) {
    std::string cause = parts ? "no host in the address" : parts.error().message();
    return {nullptr, Error::make("Cannot connect to {} ({})", url, cause)};
  }

  vnhttp::HTTPClientConfig conf;
  conf.URLPrefix = api->GetURLPrefix();
  conf.HeaderClientKeyName = api->GetCookieKey();
  conf.CsrfDisable = true;
  conf.CookiesFilePath = cookieFilePath(configDir, rec.Alias);
  conf.CookieURL = url;
  conf.RedirectAsError = true;
  conf.LogOut = api->GetIOWriter();
  conf.LogLevel = logger && logger->enabled(log::Level::Debug) ? vnhttp::kLevelDebug : vnhttp::kLevelWarning;
  conf.LogPrefix = api->GetLogPrefix();
  conf.TooLongThresholdStandard = std::chrono::seconds(5);
  conf.TooLongThresholdMultipart = std::chrono::seconds(1800);
  // Runs last, so the back end sees the settings above and may replace them.
  api->FillAuthorizationFields(rec.AccessToken, conf);

  auto made = vnhttp::HTTPNewClient(url, conf);
  if (made.err || !made.client) return {nullptr, made.err ? Error(made.err.message()) : Error("no HTTP client")};
  if (logger) made.client->SetLoggerLevel(httpLevelFor(*logger));
  // Has to precede any use of the socket client, whose sessionID function asks api for this client
  // at call time.
  api->SetHTTPClient(made.client);

  if (logger) logger->debugf("Connecting IO.socket client on {}", url);
  IOSockAPI sockAPI;
  sockAPI.cookieKey = api->GetCookieKey();
  sockAPI.getVersion = [api] { return api->GetVersion(); };
  sockAPI.sessionID = [api] {
    auto c = api->GetHTTPClient();
    return c ? c->SessionID() : std::string();
  };
  sockAPI.registerToEvent = [api](const std::string& name) { return api->RegisterToEvent(name); };
  sockAPI.logger = logger;
  auto sock = NewIoSocketClient(url, std::move(sockAPI));
  if (!sock) return {conn, sock.error()};
  conn->WSocket = std::make_unique<IOSockClient>(std::move(*sock));

  if (!wsNeeded) return {conn, {}};

  if (Error e = api->InitiateAuthentication()) return {nullptr, e};
  // Set before connecting so that the opening handshake can carry it.
  conn->WSocket->WebSocket.setAdditionalHeader("Authorization", "Bearer " + rec.AccessToken);
  if (Error e = conn->WSocket->WebSocket.ConnectWebSocket(made.client->SessionID())) return {conn, e};
  // The server subscription comes before the local handler. The first failure ends the loop and
  // leaves earlier events subscribed.
  for (const auto& name : eventNames) {
    if (Error e = conn->WSocket->RegisterToEvent(name)) return {conn, e};
    if (Error e = conn->WSocket->WebSocket.RecordEventCallBack(name, handler)) return {conn, e};
  }
  return {conn, {}};
}

}  // namespace vn::vnconnect
