// The one HTTP client through which the program talks to both back ends (the factory REST API
// and the local-builder agent). One HTTPClient per live connection, built by HTTPNewClient.
//
// Contract in short:
// - paths are joined to the endpoint and the URL prefix (formatURL); query entries are merged
//   into the path's own query and written in key order;
// - every request carries Content-Type (unless configured off), the API-key header, the
//   CSRF header once a token is known (and the session id has 5 characters or more),
//   Authorization when configured, and "Connection: close"; HTTP/1.1 only, no retries;
// - only status 200 is success; every other status is an HTTPError (error.h) carried by the
//   returned vn::Error (Error::httpStatus); transport failures are errors without a status, in
//   the form `Get "<url>": <cause>` (a lookup failure ends with "no such host", a refused
//   redirect with "redirect"); followed redirects stay on the request's origin (scheme, host,
//   port): a hop to another origin is refused the same way, so no header of ours leaves it;
// - one cookie engine per client; the cookie file (JSON list of name/value, mode 0600,
//   replaced atomically) is read by HTTPNewClient and written by UpdateCookieFile when its
//   content changed; the session id and the CSRF token are taken from it when it is read and
//   from every reply; it keeps each name once and at most the 200 most recently set (the
//   session cookies always), oldest first;
// - a reply read into memory is refused past 64 MiB ("reply too large (more than 64 MiB)"), and
//   any reply whose header lines pass 256 KiB, or one line libcurl's limit ("reply headers too
//   large"); a body handed to a BodyHandler (downloads) has no limit;
// - log lines go to a caller-given writer, with secrets masked in headers and bodies.
// All methods may be called from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"
#include "vnhttp/error.h"
#include "vnhttp/helpers.h"

namespace vn::vnhttp {

namespace curl {
struct Api;
}

// Loads and initialises libcurl (curl_lib.h) once per process and ignores SIGPIPE (a peer
// closing a socket must not kill us); the error, when libcurl cannot be loaded, names it.
// Call it on the main thread before starting any thread that may use libcurl or OpenSSL (the
// pre-run does, before it opens the first connection); HTTPNewClient calls it as well.
Error globalInit();

using Duration = std::chrono::nanoseconds;

// Levels of the client's own log lines (a line is written when its level <= the client's).
enum : int {
  kLevelPanic = 0,
  kLevelError = 1,
  kLevelWarning = 2,
  kLevelInfo = 3,
  kLevelDebug = 4,
  kLevelTrace = 5,
};

// Destination of the client's log lines: the line's level and the whole line, for example
// "DEBUG: [VNSERVER] HTTP REQ GET http://h/api/v1/version", without a final line feed.
// Called from whichever thread makes a request: it must be thread-safe.
using LogWriter = std::function<void(int level, std::string_view line)>;

struct HTTPClientConfig {
  std::string URLPrefix;  // put between the endpoint and every path, e.g. "/api/v1"
  bool BasicAuthEnable = false;
  std::string Username;
  std::string Password;
  std::string LoginURLPrefix;  // path of the login POST of the session request
  std::string LoginBody;       // its body; empty: the session request is a GET
  bool LoginWithCookies = false;
  std::string ContentType;  // "" -> "application/json"; "nil"/"null" -> no Content-Type
  std::string HeaderAPIKeyName;
  std::string Apikey;
  std::string HeaderClientKeyName;  // name of the session cookie
  bool CsrfDisable = false;
  bool ManualCookieMngt = false;
  std::string CookiesFilePath;
  std::string FirstSessionIDToInject;
  std::string CookieURL;
  bool RedirectAsError = false;
  LogWriter LogOut;  // standard output when unset
  int LogLevel = kLevelPanic;
  std::string LogPrefix;                  // e.g. "[VNSERVER] "
  Duration RequestTimeout{0};             // limit of every exchange; <= 0: none
  Duration TooLongThresholdStandard{0};   // <= 0: 4 s
  Duration TooLongThresholdMultipart{0};  // <= 0: 60 s
  int64_t MultiPartChunkSize = 0;         // <= 0: 52,428,800
  std::string HeaderAuthorization;        // whole value of "Authorization" when set
  bool InsecureSkipVerify = false;
};

// Per-request option.
struct RequestParams {
  bool IgnorePrefix = false;
  Duration RequestTimeout{0};           // 0: 120 s; negative: 365 days
  std::optional<bool> RedirectAsError;  // set: replaces the client's redirect rule for this request
                                        // (false follows redirects on the request's origin only)
};

// The trailing options of requests, downloads and uploads, read in order (later ones win): query
// entries, a bool (ignore the URL prefix), RequestParams. Downloads and uploads read only the
// query entries and the ignore-prefix flag.
using Option = std::variant<QueryEntries, bool, RequestParams>;
using Options = std::vector<Option>;

// Body of a raw request: none, a text, a text by reference (nullptr: none) or a stream
// (not owned; sent chunked).
using RequestBody = std::variant<std::monostate, std::string, const std::string*, Reader*>;

// Body of _Request: none, or a JSON value sent as compact JSON.
class JsonBody {
 public:
  JsonBody() = default;
  JsonBody(std::nullptr_t) {}
  JsonBody(const ojson& v) : text_(toCompactJson(v)) {}
  JsonBody(const nlohmann::json& v) : text_(toCompactJson(v)) {}
  // A body already encoded as JSON text.
  static JsonBody encoded(std::string text) {
    JsonBody b;
    b.text_ = std::move(text);
    return b;
  }
  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

// Where the JSON reply of a successful request goes: nowhere, a JSON value (replaced), or a
// decoder of the caller (records merge the reply into themselves this way).
class ReplyInto {
 public:
  using Decoder = std::function<Error(const std::string& body)>;
  ReplyInto() = default;
  ReplyInto(std::nullptr_t) {}
  ReplyInto(ojson* v);
  ReplyInto(nlohmann::json* v);
  ReplyInto(Decoder d) : dec_(std::move(d)) {}
  bool wanted() const { return static_cast<bool>(dec_); }
  Error decode(const std::string& body) const { return dec_ ? dec_(body) : Error(); }

 private:
  Decoder dec_;
};

// One request being made. Date is its start time in microseconds since the epoch (its key in the
// client's table of running requests); Cancel aborts it if it is still running.
struct HTTPRequest {
  std::string Method;
  std::string URL;
  Header Hdr;
  std::optional<std::string> BodyText;  // a body given as text
  Reader* BodyStream = nullptr;         // or a streamed body
  int64_t Date = 0;
  Duration Timeout{0};  // its own limit; 0: none (the client-wide limit still applies)
  std::optional<bool> RedirectAsError;
  // Sent without any of the client's credentials (API key, Authorization, session and other
  // cookies, CSRF header), and its reply does not touch the session: a request to another origin
  // than the client's server, such as a download of a result file stored elsewhere.
  bool Anonymous = false;

  void Cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

struct HTTPResponse {
  int StatusCode = 0;
  std::string Status;  // the status line without the protocol: "200 OK"
  std::string Proto;   // "HTTP/1.1"
  Header Hdr;
  int64_t ContentLength = -1;  // as announced; -1 when unknown
  std::string Body;            // the body, when it was kept in memory
};

// Takes the body of the final reply as it arrives, in place of keeping it in memory.
class BodyHandler {
 public:
  virtual ~BodyHandler() = default;
  // Called once the head of the final reply is known, before its first byte; false keeps the
  // body in memory (at most the first MiB) for the error message instead of passing it on.
  virtual bool onHead(const HTTPResponse& res) = 0;
  virtual Error onData(const char* data, size_t n) = 0;
};

// What DownloadFileIo writes a reply into: a header table, the status, the body bytes.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual Header& header() = 0;
  virtual void writeHeader(int status) = 0;
  virtual Error write(const char* data, size_t n) = 0;
};

// Copies the reply's values of each name (of every header when names is empty) into the sink's
// header table; returns the number of values copied.
int HeaderCopy(ResponseSink& sink, const std::vector<std::string>& names, const HTTPResponse& res);

// One GET of url outside any client, for reachability checks: HTTP/1.1, redirects followed (at
// most 10), no cookies, the proxies of the environment, at most timeout (<= 0: no limit). The
// status of the final reply, or the transport error `Get "<url>": <cause>`.
Result<int> probeStatus(const std::string& url, Duration timeout);

class HTTPClient;
struct NewClientResult {
  std::shared_ptr<HTTPClient> client;  // may be set together with err (failed session request)
  Error err;
};
NewClientResult HTTPNewClient(std::string_view endpoint, const HTTPClientConfig& conf);

class HTTPClient {
 public:
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  // The JSON request behind every API method: body encoded as JSON; on status 200 the reply is
  // decoded into result when one is given (a decoding failure is the error).
  Error _Request(std::string_view method, std::string_view path, const JsonBody& body = {},
                 const ReplyInto& result = {}, const Options& opts = {});

  // The raw request; when buffer is given the whole reply body is put into it. The reply goes
  // with the error when there was one (an HTTP error status, a refused redirect).
  std::pair<std::optional<HTTPResponse>, Error> _HTTPRequest(std::string_view method, std::string_view path,
                                                             const RequestBody& body = {},
                                                             std::string* buffer = nullptr, const Options& opts = {});

  struct BuiltRequest {
    std::shared_ptr<HTTPRequest> req;
    std::function<void()> done;  // removes it from the running table; call once
    Error err;
  };
  // Builds a request on formatURL(path, ignorePrefix) with its own time limit (0: none) and
  // records it in the table of running requests.
  BuiltRequest NewHttpRequest(std::string_view method, std::string_view path, const RequestBody& body,
                              bool ignorePrefix, Duration timeout);

  // Adds the standard headers, sends, captures the session id and CSRF token, maps the status.
  // res is set whenever a reply came (also with some errors). The body goes to handler when
  // given and it wants it, else into res->Body.
  Error handleRequest(HTTPRequest& req, std::optional<HTTPResponse>& res, BodyHandler* handler = nullptr);

  // endpoint + "/" + prefix (unless ignored) + "/" + path, with single slashes at the joins.
  std::string formatURL(std::string_view path, bool ignorePrefix) const;
  // Whether url has the scheme, host and port of the client's server: only such requests get
  // the client's credentials.
  bool isOwnOrigin(std::string_view url) const;

  // Takes the reply's body (and traces its first 500 bytes).
  std::string ResponseToBArray(HTTPResponse& res);

  // Saves the cookies that would be sent to CookieURL into the cookie file.
  Error UpdateCookieFile();

  // ---- Downloads and uploads (download_upload.cpp) ----

  // GET into localPath through a temporary file in the same directory, renamed over localPath
  // only when the status is 200; on any failure nothing is left behind and an existing file is
  // untouched. An absolute address on another origin than the server's is fetched anonymously. Returns the HTTP status
  // (500 when there was no HTTP status) and the error; every status other than 200 comes with an error.
  std::pair<int, Error> DownloadFile(std::string_view urlOrPath, const std::string& localPath, bool absolute,
                                     std::string_view contentType, const Options& opts = {});
  // GET whose reply head and (on status 200) body go to sink; extraHeaders are further reply
  // headers copied into the sink.
  Error DownloadFileIo(std::string_view urlOrPath, ResponseSink& sink, bool absolute, std::string_view contentType,
                       const std::vector<std::string>& extraHeaders, const Options& opts = {});
  // Streamed multipart/form-data POSTs: one part per file (field name, file's base name,
  // application/octet-stream), sent chunked, never held whole in memory; each file is closed
  // once its part is sent.
  Error UploadFile(const std::string& localPath, std::string_view path, std::string_view field,
                   const ReplyInto& result = {}, const Options& opts = {});
  Error UploadFileReader(Reader& stream, std::string_view name, std::string_view path, std::string_view field,
                         const ReplyInto& result = {}, const Options& opts = {});
  Error UploadFiles(const std::vector<std::string>& localPaths, std::string_view path, std::string_view field,
                    const ReplyInto& result = {}, const Options& opts = {});
  Error UploadBody(Reader& body, std::string_view contentType, std::string_view path, const ReplyInto& result = {},
                   const Options& opts = {});

  // ---- Logging ----

  // Writes "LEVEL: <prefix><msg>" when level <= the client's level.
  void log(int level, std::string_view msg) const;
  template <typename... A>
  void logf(int level, fmt::format_string<A...> f, A&&... a) const {
    if (logEnabled(level)) log(level, fmt::format(f, std::forward<A>(a)...));
  }
  bool logEnabled(int level) const { return level <= loggerLevel_.load(); }
  // "panic" 0, "error" 1, "warn"/"warning" 2, "info" 3, "debug" 4, "trace" 5, any case;
  // "fatal" reads as 0 like "panic"; any other name: 0 and "unknown level".
  static std::pair<int, Error> _setLogLevel(std::string_view name);

  int LoggerLevel() const { return loggerLevel_.load(); }
  void SetLoggerLevel(int level) { loggerLevel_.store(level); }
  void SetLoggerOut(LogWriter w);
  const std::string& LoggerPrefix() const { return conf_.LogPrefix; }

  // The options as a request reads them: time limit 120 s by default, from a RequestParams 0 ->
  // 120 s, negative -> 365 days.
  struct Parsed {
    QueryEntries query;
    bool hasQuery = false;
    bool ignorePrefix = false;
    Duration timeout{0};
    std::optional<bool> redirect;
  };
  static Parsed readOptions(const Options& opts);

  // ---- State ----
  std::string SessionID() const;
  std::string Csrf() const;
  const std::string& Endpoint() const { return endpoint_; }
  const HTTPClientConfig& Conf() const { return conf_; }
  size_t RunningRequests() const;

 private:
  friend NewClientResult HTTPNewClient(std::string_view endpoint, const HTTPClientConfig& conf);
  HTTPClient() = default;

  std::shared_ptr<HTTPRequest> registerRequest(std::string method, std::string url, Duration timeout,
                                               std::function<void()>& done);
  Error getCidAndCsrf();
  Error perform(HTTPRequest& req, std::optional<HTTPResponse>& res, BodyHandler* handler,
                std::chrono::steady_clock::time_point& headAt);
  void captureSession(const HTTPResponse& res);
  void setSessionFromCookies(const std::vector<Cookie>& cookies);
  Error storeCookies(const std::vector<Cookie>& cookies);
  // The cookies come later in the recency order, in their own order.
  void rankCookies(const std::vector<Cookie>& cookies);
  // The cookies in recency order, oldest first (those never ranked count as the newest), cut to
  // kMaxStoredCookies with the session cookie and its CSRF companion kept.
  std::vector<Cookie> boundedCookies(std::vector<Cookie> cookies);

  const curl::Api* curl_ = nullptr;
  HTTPClientConfig conf_;
  std::string endpoint_;
  std::string apikey_;
  std::atomic<bool> initDone_{false};
  std::atomic<int> loggerLevel_{0};
  mutable std::mutex logMu_;
  LogWriter loggerOut_;

  // runningReqMutex: the running requests, the session id and the CSRF token.
  mutable std::mutex runningReqMutex_;
  std::map<int64_t, std::shared_ptr<HTTPRequest>> runningReqs_;
  std::string sessionID_;
  std::string csrf_;

  // When each cookie name was last set: the cookie file keeps the most recent ones.
  std::mutex cookieRankMu_;
  std::unordered_map<std::string, uint64_t> cookieRank_;
  uint64_t cookieSeq_ = 0;

  // Proxies from the environment, read at creation.
  std::string httpProxy_, httpsProxy_, noProxy_;

  // The cookie engine shared by all requests of this client, and a handle kept to load and
  // export its cookies.
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace vn::vnhttp
