// The connection builder: one routine turns a saved connection record into a live connection
// to a back end (the factory or the local-builder agent), the same way for both. The back
// end's differences come through its API client (VNCLIAPIInterface).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "vnapiv1/types.h"
#include "vnconnect/api_interface.h"
#include "vnconnect/iosocket_client.h"
#include "vnwss/wsmanager.h"

namespace vn::vnconnect {

// One saved connection, as the connection files (access_token.json, local_builder.json) hold it.
struct VNCLIConnection {
  std::string Alias;                // "alias": unique within its file
  std::string ServerURL;            // "serverurl": factory URL, or the agent's address
  std::string AccessToken;          // "token": the token, or "token_<alias>" under secret-service storage
  bool IsAdmin = false;             // "is_admin"
  std::string LocalBuilderURL;      // "localbuilder_url"
  std::string PkgsDir;              // "pkgsdir"
  std::string SourcesDir;           // "sourcesdir"
  std::string LocalBuilderRootDir;  // "localbuilder_root_dir"

  bool operator==(const VNCLIConnection&) const = default;
  // Every key, in field order (what the connection files and the raw output show).
  ojson toJson() const;
};
// Encoded and decoded by the record codec of vnapiv1 (vnapiv1::toJson, vnapiv1::fromJson): only
// the keys present and not null are set, a value of the wrong kind is an error naming the key.
VN_RECORD(VNCLIConnection);

// A live connection to one back end. Closing is idempotent and may happen on any thread
// (the signal thread closes the connections on Ctrl-C while the main thread may use them).
class VNCLIExtConnection {
 public:
  explicit VNCLIExtConnection(std::shared_ptr<VNCLIAPIInterface> api) : API(std::move(api)) {}

  std::shared_ptr<VNCLIAPIInterface> API;
  std::unique_ptr<IOSockClient> WSocket;  // absent until built

  // Saves the cookie file of the HTTP client (a failure is only logged) and closes the
  // websocket; stops its reconnection too. Only the first call does anything.
  void VNConnClose();

 private:
  std::atomic<bool> closed_{false};
};

// The address as the connection uses it: decimal digits only -> "http://localhost:<digits>";
// a localhost or loopback host without a scheme -> "http://" in front; any other host without a
// scheme -> "https://" in front (a token must not travel in clear to a remote host because a
// scheme was left out); "http://" and "https://" (exact case) unchanged.
std::string normaliseServerURL(const std::string& url);

// "<configDir>cookies/<alias>_cookie_file.gb"; configDir ends with a slash. Whatever the alias
// holds, the path stays inside the cookies directory ("/", "%" and control bytes of an alias that
// is no plain file name are written %XX).
std::string cookieFilePath(const std::string& configDir, const std::string& alias);

struct ConnInitResult {
  std::shared_ptr<VNCLIExtConnection> conn;  // absent on some failures, see VNConnInit
  Error err;
};

// Builds the live connection of a record: the HTTP client (configured from the API client and
// the record, cookie file of the alias read), handed to the API client; the socket client;
// and, when the websocket is wanted: the API's authentication, the handshake header
// "Authorization: Bearer <token>", the websocket connection with the HTTP session id, then for
// each event name in order its server-side subscription and the local handler.
// Failures: an address that cannot be read or an HTTP client that cannot be built (unreadable
// cookie file) or a failed authentication give no connection; a failed websocket connection or
// subscription gives the connection with the error (the names after a failed one are not
// subscribed).
ConnInitResult VNConnInit(const VNCLIConnection& rec, const std::string& configDir,
                          std::shared_ptr<VNCLIAPIInterface> api, bool wsNeeded,
                          const std::vector<std::string>& eventNames, const wss::EventHandler& handler);

// Removes the cookie file of the alias; a missing file is no error.
Error VNDelCookieFile(const std::string& configDir, const std::string& alias);

}  // namespace vn::vnconnect
