#include "vnhttp/client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/ascii.h"
#include "core/gofmt.h"
#include "core/safetext.h"
#include "utils/files.h"
#include "vnhttp/curl_lib.h"

namespace vn::vnhttp {

namespace {

constexpr Duration kDefaultRequestTimeout = std::chrono::seconds(120);
constexpr Duration kLongRequestTimeout = std::chrono::hours(24 * 365);
constexpr Duration kSessionRequestTimeout = std::chrono::seconds(60);
constexpr size_t kKeptErrorBody = 1 << 20;  // a streamed request keeps at most this much of an error body
// A reply read into memory stops here, as the event channel's messages do; a streamed one (a
// download) has no limit.
constexpr size_t kMaxReplyInMemory = 64 << 20;
// All header lines of one reply together: below libcurl's own limit of 300 KiB, whose message
// would be its own words (it also refuses a single line over 100 KiB, as "Out of memory").
constexpr size_t kMaxReplyHeaders = 256 << 10;

int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string upperMethodOp(std::string_view method) {
  // Transport errors read like `Get "<url>": <cause>`.
  std::string op;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    op += i == 0 ? toUpperAscii(c) : toLowerAscii(c);
  }
  return op;
}

std::string base64(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  while (i + 2 < in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
    i += 3;
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string envAny(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (!v || !*v) v = std::getenv(lower);
  return v ? v : "";
}

std::string levelName(int level) {
  switch (level) {
    case kLevelPanic:
      return "PANIC";
    case kLevelError:
      return "ERROR";
    case kLevelWarning:
      return "WARNING";
    case kLevelInfo:
      return "INFO";
    case kLevelDebug:
      return "DEBUG";
    case kLevelTrace:
      return "TRACE";
    default:
      return "UNKNOWN";
  }
}

std::string strippedLine(const char* data, size_t n) {
  std::string_view s(data, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Error globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  });
  auto lib = curl::load();
  return lib ? Error() : lib.error();
}

// ---- JSON replies -----------------------------------------------------------------------

ReplyInto::ReplyInto(ojson* v) {
  if (!v) return;
  // The safe reader: stray bytes become U+FFFD and a nesting too deep for the recursive
  // writers and decoders is refused.
  dec_ = [v](const std::string& body) -> Error {
    auto parsed = parseJson(body);
    if (!parsed) return parsed.error();
    *v = std::move(*parsed);
    return {};
  };
}

ReplyInto::ReplyInto(nlohmann::json* v) {
  if (!v) return;
  dec_ = [v](const std::string& body) -> Error {
    auto parsed = parseJsonUnordered(body);
    if (!parsed) return parsed.error();
    *v = std::move(*parsed);
    return {};
  };
}

// ---- Cookie engine -------------------------------------------------------------------------

struct HTTPClient::Engine {
  const curl::Api* curl_;
  CURLSH* share = nullptr;
  CURL* cookies = nullptr;  // handle used only to load and export the shared cookies
  std::mutex cookiesMu;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  explicit Engine(const curl::Api* api) : curl_(api) {
    share = curl_->share_init();
    curl_->share_setopt(share, CURLSHOPT_LOCKFUNC, &Engine::lock);
    curl_->share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Engine::unlock);
    curl_->share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    cookies = curl_->easy_init();
    curl_->easy_setopt(cookies, CURLOPT_SHARE, share);
    curl_->easy_setopt(cookies, CURLOPT_COOKIEFILE, "");
  }
  ~Engine() {
    if (cookies) curl_->easy_cleanup(cookies);
    if (share) curl_->share_cleanup(share);
  }
  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* p) { static_cast<Engine*>(p)->locks[d].lock(); }
  static void unlock(CURL*, curl_lock_data d, void* p) { static_cast<Engine*>(p)->locks[d].unlock(); }

  std::vector<std::string> exportLines() {
    std::lock_guard lk(cookiesMu);
    curl_slist* list = nullptr;
    std::vector<std::string> out;
    if (curl_->easy_getinfo(cookies, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
      for (curl_slist* p = list; p; p = p->next) out.emplace_back(p->data);
    }
    curl_->slist_free_all(list);
    return out;
  }
  void add(const std::string& line) {
    std::lock_guard lk(cookiesMu);
    curl_->easy_setopt(cookies, CURLOPT_COOKIELIST, line.c_str());
  }
};

// ---- Creation ------------------------------------------------------------------------------

HTTPClient::~HTTPClient() = default;

NewClientResult HTTPNewClient(std::string_view endpoint, const HTTPClientConfig& conf) {
  if (Error err = globalInit()) return {nullptr, err};
  std::shared_ptr<HTTPClient> c(new HTTPClient());
  c->curl_ = *curl::load();
  c->engine_ = std::make_unique<HTTPClient::Engine>(c->curl_);
  c->conf_ = conf;
  c->endpoint_ = std::string(endpoint);
  c->apikey_ = conf.Apikey;
  c->loggerLevel_.store(conf.LogLevel);
  c->loggerOut_ = conf.LogOut;

  // 1. The cookie store, from the cookie file or seeded with the first session id.
  bool loaded = false, seeded = false;
  if (!conf.ManualCookieMngt && !conf.CookiesFilePath.empty()) {
    struct stat st {};
    bool exists = ::stat(conf.CookiesFilePath.c_str(), &st) == 0 || errno != ENOENT;
    if (exists) {
      auto text = utils::readStateFile(conf.CookiesFilePath);
      if (!text) return {nullptr, text.error()};
      auto list = decodeCookieFile(*text);
      if (!list) return {nullptr, list.error().wrap(conf.CookiesFilePath + ": ")};
      c->setSessionFromCookies(*list);
      // A file grown by a factory that floods cookies loads in linear time, the bounded part only.
      *list = c->boundedCookies(std::move(*list));
      c->rankCookies(*list);
      if (auto err = c->storeCookies(*list)) return {nullptr, err};
      loaded = true;
    } else if (!conf.FirstSessionIDToInject.empty()) {
      std::vector<Cookie> seed{{conf.HeaderClientKeyName, conf.FirstSessionIDToInject}};
      if (auto err = c->storeCookies(seed)) return {nullptr, err};
      if (auto err = utils::writeFileAtomic(conf.CookiesFilePath, encodeCookieFile(seed), 0600)) return {nullptr, err};
      c->setSessionFromCookies(seed);
      seeded = true;
    }
  }

  // 2. Transport settings: proxies as the environment names them.
  c->httpProxy_ = envAny("HTTP_PROXY", "http_proxy");
  c->httpsProxy_ = envAny("HTTPS_PROXY", "https_proxy");
  c->noProxy_ = envAny("NO_PROXY", "no_proxy");
  if (conf.ManualCookieMngt && !conf.FirstSessionIDToInject.empty()) c->sessionID_ = conf.FirstSessionIDToInject;

  // 3. Content type.
  if (c->conf_.ContentType.empty())
    c->conf_.ContentType = "application/json";
  else if (c->conf_.ContentType == "nil" || c->conf_.ContentType == "null")
    c->conf_.ContentType.clear();

  // 4. Defaults, before the session request so that a client returned with its failure has
  // them too.
  if (c->conf_.TooLongThresholdStandard <= Duration::zero())
    c->conf_.TooLongThresholdStandard = std::chrono::seconds(4);
  if (c->conf_.TooLongThresholdMultipart <= Duration::zero())
    c->conf_.TooLongThresholdMultipart = std::chrono::seconds(60);
  if (c->conf_.MultiPartChunkSize <= 0) c->conf_.MultiPartChunkSize = 52428800;

  // 5. Session request.
  if (!(conf.LoginWithCookies && (loaded || seeded))) {
    if (auto err = c->getCidAndCsrf()) {
      c->logf(kLevelError, "Cannot retrieve Client ID and/or CSRF: {}", err.message());
      return {c, err};
    }
  }
  if (conf.LoginWithCookies && !loaded && !seeded) {
    if (auto err = c->UpdateCookieFile()) return {c, err};
  }

  c->logf(kLevelDebug, "HTTP client url {} init Done", c->endpoint_);
  c->initDone_.store(true);
  return {c, {}};
}

Error HTTPClient::storeCookies(const std::vector<Cookie>& cookies) {
  if (conf_.CookieURL.empty()) return {};
  auto u = parseURL(conf_.CookieURL);
  if (!u) return u.error();
  for (const auto& ck : cookies) {
    // A name or value that would break the engine's line form cannot be a real cookie.
    if (ck.name.empty() || ck.name.find_first_of("\t\r\n") != std::string::npos ||
        ck.value.find_first_of("\t\r\n") != std::string::npos)
      continue;
    engine_->add(cookieEngineLine(*u, ck));
  }
  return {};
}

// The session id and CSRF token from a list of cookies: the cookie file's when it is read, a
// reply's Set-Cookie list afterwards.
void HTTPClient::setSessionFromCookies(const std::vector<Cookie>& cookies) {
  std::lock_guard lk(runningReqMutex_);
  for (const auto& ck : cookies) {
    if (!conf_.HeaderClientKeyName.empty() && ck.name == conf_.HeaderClientKeyName && !ck.value.empty()) {
      sessionID_ = ck.value;
      break;
    }
  }
  if (sessionID_.size() >= 5) {
    std::string csrfName = "CSRF-Token-" + sessionID_.substr(0, 5);
    for (const auto& ck : cookies) {
      if (ck.name == csrfName) {
        csrf_ = ck.value;
        break;
      }
    }
  }
}

Error HTTPClient::getCidAndCsrf() {
  {
    std::lock_guard lk(runningReqMutex_);
    if (!apikey_.empty() || !sessionID_.empty()) return {};
  }
  std::shared_ptr<HTTPRequest> req;
  std::function<void()> done;
  if (!conf_.LoginBody.empty() && !conf_.BasicAuthEnable) {
    req = registerRequest("POST", escapeURLText(formatURL(conf_.LoginURLPrefix, false)), kSessionRequestTimeout, done);
    req->BodyText = conf_.LoginBody;
  } else {
    req = registerRequest("GET", escapeURLText(formatURL("/", false)), kSessionRequestTimeout, done);
  }
  std::optional<HTTPResponse> res;
  Error err = handleRequest(*req, res);
  done();
  if (err) return err;
  std::lock_guard lk(runningReqMutex_);
  if (sessionID_.empty()) return Error("failed to get device ID");
  if (!conf_.CsrfDisable && csrf_.empty()) return Error("failed to get CSRF token");
  return {};
}

// ---- Logging -------------------------------------------------------------------------------

void HTTPClient::log(int level, std::string_view msg) const {
  if (!logEnabled(level)) return;
  std::string line = levelName(level) + ": " + conf_.LogPrefix + maskUserInfo(msg);
  LogWriter w;
  {
    std::lock_guard lk(logMu_);
    w = loggerOut_;
  }
  if (w) {
    w(level, line);
    return;
  }
  static std::mutex stdoutMu;
  line = escapeControls(line);  // bodies are traced: a reply must not drive the terminal
  std::lock_guard lk(stdoutMu);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void HTTPClient::SetLoggerOut(LogWriter w) {
  std::lock_guard lk(logMu_);
  loggerOut_ = std::move(w);
}

std::pair<int, Error> HTTPClient::_setLogLevel(std::string_view name) {
  std::string l = toLowerAscii(name);
  if (l == "panic" || l == "fatal") return {kLevelPanic, {}};
  if (l == "error") return {kLevelError, {}};
  if (l == "warn" || l == "warning") return {kLevelWarning, {}};
  if (l == "info") return {kLevelInfo, {}};
  if (l == "debug") return {kLevelDebug, {}};
  if (l == "trace") return {kLevelTrace, {}};
  return {kLevelPanic, Error("unknown level")};
}

// ---- State ---------------------------------------------------------------------------------

std::string HTTPClient::SessionID() const {
  std::lock_guard lk(runningReqMutex_);
  return sessionID_;
}

std::string HTTPClient::Csrf() const {
  std::lock_guard lk(runningReqMutex_);
  return csrf_;
}

size_t HTTPClient::RunningRequests() const {
  std::lock_guard lk(runningReqMutex_);
  return runningReqs_.size();
}

// ---- Requests ------------------------------------------------------------------------------

HTTPClient::Parsed HTTPClient::readOptions(const Options& opts) {
  Parsed p;
  p.timeout = kDefaultRequestTimeout;
  for (const auto& o : opts) {
    if (auto q = std::get_if<QueryEntries>(&o)) {
      p.query = *q;
      p.hasQuery = true;
    } else if (auto b = std::get_if<bool>(&o)) {
      p.ignorePrefix = *b;
    } else if (auto rp = std::get_if<RequestParams>(&o)) {
      p.ignorePrefix = rp->IgnorePrefix;
      if (rp->RequestTimeout == Duration::zero())
        p.timeout = kDefaultRequestTimeout;
      else if (rp->RequestTimeout < Duration::zero())
        p.timeout = kLongRequestTimeout;
      else
        p.timeout = rp->RequestTimeout;
      p.redirect = rp->RedirectAsError;
    }
  }
  return p;
}

std::string HTTPClient::formatURL(std::string_view path, bool ignorePrefix) const {
  std::string u = endpoint_;
  if (!u.ends_with("/")) u += '/';
  if (!ignorePrefix) {
    std::string_view p = conf_.URLPrefix;
    while (p.starts_with("/")) p.remove_prefix(1);
    u += p;
  }
  if (!u.ends_with("/")) u += '/';
  while (path.starts_with("/")) path.remove_prefix(1);
  u += path;
  return u;
}

std::shared_ptr<HTTPRequest> HTTPClient::registerRequest(std::string method, std::string url, Duration timeout,
                                                         std::function<void()>& done) {
  auto req = std::make_shared<HTTPRequest>();
  req->Method = std::move(method);
  req->URL = std::move(url);
  req->Timeout = timeout;
  {
    std::lock_guard lk(runningReqMutex_);
    int64_t key = nowMicros();
    // Two requests started within the same microsecond must not share an entry.
    while (runningReqs_.count(key)) ++key;
    req->Date = key;
    runningReqs_[key] = req;
  }
  std::weak_ptr<HTTPRequest> weak = req;
  done = [this, key = req->Date, weak]() {
    if (auto r = weak.lock()) r->Cancel();
    std::lock_guard lk(runningReqMutex_);
    runningReqs_.erase(key);
  };
  return req;
}

HTTPClient::BuiltRequest HTTPClient::NewHttpRequest(std::string_view method, std::string_view path,
                                                    const RequestBody& body, bool ignorePrefix, Duration timeout) {
  BuiltRequest b;
  b.req = registerRequest(std::string(method), escapeURLText(formatURL(path, ignorePrefix)), timeout, b.done);
  if (auto s = std::get_if<std::string>(&body)) {
    b.req->BodyText = *s;
  } else if (auto sp = std::get_if<const std::string*>(&body)) {
    if (*sp) b.req->BodyText = **sp;
  } else if (auto r = std::get_if<Reader*>(&body)) {
    b.req->BodyStream = *r;
  }
  return b;
}

std::pair<std::optional<HTTPResponse>, Error> HTTPClient::_HTTPRequest(std::string_view method, std::string_view path,
                                                                       const RequestBody& body, std::string* buffer,
                                                                       const Options& opts) {
  if (!initDone_.load()) {
    if (!getCidAndCsrf()) initDone_.store(true);
  }
  Parsed p = readOptions(opts);
  auto built = NewHttpRequest(method, path, body, p.ignorePrefix, p.timeout);
  if (built.err) return {std::nullopt, built.err};
  auto& req = *built.req;
  req.RedirectAsError = p.redirect;
  if (p.hasQuery) req.URL = mergeQuery(req.URL, p.query);

  std::optional<HTTPResponse> res;
  Error err = handleRequest(req, res);
  if (err) {
    built.done();
    return {std::move(res), err};
  }
  if (buffer && res) *buffer = ResponseToBArray(*res);
  built.done();
  return {std::move(res), {}};
}

Error HTTPClient::_Request(std::string_view method, std::string_view path, const JsonBody& body,
                           const ReplyInto& result, const Options& opts) {
  RequestBody rb;
  if (body.text()) rb = *body.text();
  std::string reply;
  auto [res, err] = _HTTPRequest(method, path, rb, &reply, opts);
  if (err) return err;
  if (result.wanted()) return result.decode(reply);
  return {};
}

std::string HTTPClient::ResponseToBArray(HTTPResponse& res) {
  std::string body = std::move(res.Body);
  res.Body.clear();
  if (logEnabled(kLevelTrace)) logf(kLevelTrace, "HTTP RES Body: {}", truncatedBody(maskSecretsInBody(body)));
  return body;
}

Error HTTPClient::UpdateCookieFile() {
  if (conf_.CookiesFilePath.empty() || conf_.CookieURL.empty()) return {};
  auto u = parseURL(conf_.CookieURL);
  if (!u) return u.error();
  auto cookies = boundedCookies(cookiesForURL(engine_->exportLines(), *u, static_cast<int64_t>(std::time(nullptr))));
  // Most runs end with the cookies they started with: the file is then left as it is.
  if (auto err = utils::writeFileIfChanged(conf_.CookiesFilePath, encodeCookieFile(cookies), 0600)) {
    log(kLevelError, "A problem occurred while writing the file containing the cookies");
    return err;
  }
  return {};
}

// ---- The exchange --------------------------------------------------------------------------

namespace {

struct Transfer {
  HTTPRequest* req = nullptr;
  BodyHandler* handler = nullptr;
  HTTPResponse head;  // the reply being received (reset at every status line)
  bool headDone = false;
  std::chrono::steady_clock::time_point headAt{};
  std::string body;
  bool decided = false;  // the handler was asked
  bool streaming = false;
  size_t keepLimit = std::string::npos;
  Error sinkErr;
  Error bodyErr;
  size_t textOff = 0;
  bool following = false;  // redirects are followed by hand: their bodies are not kept
  size_t headerBytes = 0;  // of the reply being received
  bool headersTooLarge = false;
  bool bodyTooLarge = false;
};

bool isRedirectStatus(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// A reply that a following transfer goes on from: its body is nobody's.
bool followedHop(const Transfer& t) {
  return t.following && isRedirectStatus(t.head.StatusCode) && !headerGet(t.head.Hdr, "Location").empty();
}

size_t onHeader(char* data, size_t size, size_t nitems, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t n = size * nitems;
  std::string line = strippedLine(data, n);
  if (line.starts_with("HTTP/")) t->headerBytes = 0;
  t->headerBytes += n;
  if (t->headerBytes > kMaxReplyHeaders) {
    t->headersTooLarge = true;
    return 0;  // stops the transfer
  }
  if (line.starts_with("HTTP/")) {
    t->head = HTTPResponse{};
    t->headDone = false;
    auto sp = line.find(' ');
    t->head.Proto = line.substr(0, sp);
    if (sp != std::string::npos) {
      std::string rest = line.substr(sp + 1);
      size_t k = rest.find_first_not_of(' ');
      t->head.Status = k == std::string::npos ? "" : rest.substr(k);
      t->head.StatusCode = std::atoi(t->head.Status.c_str());
    }
  } else if (line.empty()) {
    t->headDone = true;
    t->headAt = std::chrono::steady_clock::now();
  } else if (line.front() != ' ' && line.front() != '\t') {
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string_view v = std::string_view(line).substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      headerAdd(t->head.Hdr, line.substr(0, colon), std::string(v));
    }
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t nmemb, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t n = size * nmemb;
  if (t->req->cancelled()) return 0;
  if (followedHop(*t)) return n;
  if (t->handler && !t->decided) {
    t->decided = true;
    t->streaming = t->handler->onHead(t->head);
    if (!t->streaming) t->keepLimit = kKeptErrorBody;
  }
  if (t->streaming) {
    if (auto err = t->handler->onData(data, n)) {
      t->sinkErr = err;
      return 0;
    }
    return n;
  }
  if (t->keepLimit == std::string::npos && t->body.size() + n > kMaxReplyInMemory) {
    t->bodyTooLarge = true;
    t->body = std::string();
    return 0;  // stops the transfer
  }
  if (t->body.size() < t->keepLimit) t->body.append(data, std::min(n, t->keepLimit - t->body.size()));
  return n;
}

size_t onRead(char* buf, size_t size, size_t nitems, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t n = size * nitems;
  if (t->req->cancelled()) return CURL_READFUNC_ABORT;
  auto r = t->req->BodyStream->read(buf, n);
  if (!r) {
    t->bodyErr = r.error();
    return CURL_READFUNC_ABORT;
  }
  return *r;
}

int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(p)->req->cancelled() ? 1 : 0;
}

// What went wrong in a transfer, in libcurl's words (first letter in lower case, as in all our
// messages); the caller puts the method and the address before it. Lookup failures end with
// "no such host", which the factory frame turns into advice; a failed connection says why
// when the system told libcurl.
std::string transportCause(const curl::Api& cu, CURL* h, CURLcode rc, const char* errbuf) {
  std::string msg = *errbuf ? std::string(errbuf) : std::string(cu.easy_strerror(rc));
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  // "Could not..." reads "could not..."; an acronym ("SSL ...") stays as it is.
  if (msg.size() > 1 && std::isupper(static_cast<unsigned char>(msg[0])) &&
      std::islower(static_cast<unsigned char>(msg[1])))
    msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      if (!msg.ends_with("no such host")) msg += ": no such host";
      break;
    case CURLE_COULDNT_CONNECT: {
      // libcurl ends the text with its generic "Couldn't connect to server"; the system's
      // reason ("connection refused") says more.
      long osErr = 0;
      cu.easy_getinfo(h, CURLINFO_OS_ERRNO, &osErr);
      if (osErr == 0) break;
      std::string generic = std::string(": ") + cu.easy_strerror(rc);
      if (msg.ends_with(generic)) msg.resize(msg.size() - generic.size());
      msg += ": " + sysErrorText(static_cast<int>(osErr));
      break;
    }
    default:
      break;
  }
  return msg;
}

// Same scheme, host and port: where the request's headers (token, CSRF) may go again.
bool sameOrigin(std::string_view a, std::string_view b) {
  auto x = parseURL(a);
  auto y = parseURL(b);
  if (!x || !y) return false;
  return x->scheme == y->scheme && x->host == y->host && x->port == y->port;  // hosts read in lower case
}

constexpr int kMaxRedirects = 10;

}  // namespace

bool HTTPClient::isOwnOrigin(std::string_view url) const { return sameOrigin(url, formatURL("", true)); }

Error HTTPClient::perform(HTTPRequest& req, std::optional<HTTPResponse>& res, BodyHandler* handler,
                          std::chrono::steady_clock::time_point& headAt) {
  CURL* h = curl_->easy_init();
  if (!h) return Error("cannot create a transfer");
  std::unique_ptr<CURL, decltype(curl_->easy_cleanup)> guard(h, curl_->easy_cleanup);
  Transfer t;
  t.req = &req;
  t.handler = handler;
  char errbuf[CURL_ERROR_SIZE] = {0};

  auto u = parseURL(req.URL);
  std::string host = u ? u->host : "";
  bool https = u && u->scheme == "https";

  curl_->easy_setopt(h, CURLOPT_URL, req.URL.c_str());
  curl_->easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // An anonymous request has no cookie engine at all: it neither sends the server's cookies
  // (which a cookie jar would give any port of the same host) nor takes cookies from the reply.
  if (!req.Anonymous) {
    curl_->easy_setopt(h, CURLOPT_SHARE, engine_->share);
    curl_->easy_setopt(h, CURLOPT_COOKIEFILE, "");
  }
  curl_->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

  // Proxies as the environment names them, except for the loopback, which is never proxied.
  std::string proxy = https ? httpsProxy_ : httpProxy_;
  if (isLoopbackHost(host)) proxy.clear();
  curl_->easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty() && !noProxy_.empty()) curl_->easy_setopt(h, CURLOPT_NOPROXY, noProxy_.c_str());

  if (conf_.InsecureSkipVerify) {
    curl_->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  // Redirects are followed here, not by libcurl, so that a hop to another origin can be refused:
  // the request's headers carry the token and the CSRF header, which must not leave the server.
  bool refuseRedirects = req.RedirectAsError.value_or(conf_.RedirectAsError);
  t.following = !refuseRedirects;
  curl_->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);

  // The tighter of the request's own limit and the client-wide one.
  Duration limit = req.Timeout > Duration::zero() ? req.Timeout : Duration::zero();
  if (conf_.RequestTimeout > Duration::zero() && (limit == Duration::zero() || conf_.RequestTimeout < limit))
    limit = conf_.RequestTimeout;
  if (limit > Duration::zero()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    curl_->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(ms, 1)));
  }

  // Method and body. Everything but a body-less GET/HEAD goes through the POST machinery so
  // that DELETE and PUT can carry a body; a body-less one sends an empty body, never stdin.
  bool hasBody = req.BodyText.has_value() || req.BodyStream != nullptr;
  if (req.Method == "HEAD") {
    curl_->easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.Method == "GET" && !hasBody) {
    curl_->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_->easy_setopt(h, CURLOPT_POST, 1L);
    if (req.BodyStream) {
      curl_->easy_setopt(h, CURLOPT_READFUNCTION, &onRead);
      curl_->easy_setopt(h, CURLOPT_READDATA, &t);
      curl_->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    } else if (req.BodyText) {
      curl_->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.BodyText->size()));
      curl_->easy_setopt(h, CURLOPT_POSTFIELDS, req.BodyText->data());
    } else {
      curl_->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_->easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    if (req.Method != "POST") curl_->easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }

  // Buffers: big ones for streamed bodies, where they cut the number of system calls.
  long chunk = static_cast<long>(
      std::min<int64_t>(conf_.MultiPartChunkSize > 0 ? conf_.MultiPartChunkSize : 52428800, CURL_MAX_READ_SIZE));
  if (handler) curl_->easy_setopt(h, CURLOPT_BUFFERSIZE, std::min(chunk, 1L << 20));
  if (req.BodyStream) curl_->easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, std::min(chunk, 2L << 20));

  curl_slist* headers = nullptr;
  std::string cookie;
  for (const auto& [k, vals] : req.Hdr) {
    if (k == "Cookie") {
      // Sent through the engine so that its own cookies go in the same header.
      for (const auto& v : vals) cookie += (cookie.empty() ? "" : "; ") + v;
      continue;
    }
    for (const auto& v : vals) {
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      headers = curl_->slist_append(headers, line.c_str());
    }
  }
  if (!headerHas(req.Hdr, "Content-Type")) headers = curl_->slist_append(headers, "Content-Type:");
  if (!headerHas(req.Hdr, "Accept")) headers = curl_->slist_append(headers, "Accept:");
  headers = curl_->slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(curl_->slist_free_all)> hguard(headers, curl_->slist_free_all);
  curl_->easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!cookie.empty()) curl_->easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());

  curl_->easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_->easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_->easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_->easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_->easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_->easy_perform(h);
  std::string url = req.URL;
  for (int hops = 0; rc == CURLE_OK && followedHop(t); ++hops) {
    char* next = nullptr;
    curl_->easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    std::string to = next ? next : headerGet(t.head.Hdr, "Location");
    auto refused = [&](const std::string& cause) {
      return Error(upperMethodOp(req.Method) + " " + goQuote(to) + ": " + cause);
    };
    if (!sameOrigin(url, to)) return refused("redirect");
    if (hops + 1 > kMaxRedirects) return refused("maximum (10) redirects followed");
    int status = t.head.StatusCode;
    bool toGet = status == 303 || ((status == 301 || status == 302) && req.Method == "POST");
    if (!toGet && req.BodyStream) return refused("redirect");  // a streamed body cannot be sent twice
    if (toGet && req.Method != "HEAD") {
      curl_->easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    url = to;
    curl_->easy_setopt(h, CURLOPT_URL, url.c_str());
    t.head = HTTPResponse{};
    t.headDone = false;
    t.body.clear();
    rc = curl_->easy_perform(h);
  }

  long code = 0;
  curl_->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (code > 0) {
    // A handler that saw no body byte (empty body) is still told about the head.
    if (handler && !t.decided) {
      t.decided = true;
      t.streaming = handler->onHead(t.head);
    }
    res.emplace(std::move(t.head));
    res->StatusCode = static_cast<int>(code);
    curl_off_t cl = -1;
    if (curl_->easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK) res->ContentLength = cl;
    res->Body = std::move(t.body);
    headAt = t.headDone ? t.headAt : std::chrono::steady_clock::now();
  }

  auto prefix = [&](const std::string& url) { return upperMethodOp(req.Method) + " " + goQuote(url) + ": "; };
  if (rc == CURLE_OK) {
    if (refuseRedirects && res && isRedirectStatus(res->StatusCode) && !headerGet(res->Hdr, "Location").empty()) {
      char* to = nullptr;
      curl_->easy_getinfo(h, CURLINFO_REDIRECT_URL, &to);
      return Error(prefix(to ? to : headerGet(res->Hdr, "Location")) + "redirect");
    }
    return {};
  }

  if (t.sinkErr) return t.sinkErr;
  // A hostile or broken server must not be able to fill the memory: it gets a clear refusal.
  if (t.bodyTooLarge) return Error(prefix(req.URL) + "reply too large (more than 64 MiB)");
  // libcurl says "Out of memory" for a header line over its own limit.
  if (t.headersTooLarge || (rc == CURLE_OUT_OF_MEMORY && !t.headDone))
    return Error(prefix(req.URL) + "reply headers too large");
  std::string cause;
  if (t.bodyErr)
    cause = t.bodyErr.message();
  else if (req.cancelled())
    cause = "the request was cancelled";
  else
    cause = transportCause(*curl_, h, rc, errbuf);
  return Error(prefix(req.URL) + cause);
}

void HTTPClient::captureSession(const HTTPResponse& res) {
  auto it = res.Hdr.find("Set-Cookie");
  if (it == res.Hdr.end()) return;
  std::vector<Cookie> set;
  for (const auto& v : it->second) {
    if (auto c = parseSetCookie(v)) set.push_back(*c);
  }
  setSessionFromCookies(set);
  rankCookies(set);
}

void HTTPClient::rankCookies(const std::vector<Cookie>& cookies) {
  std::lock_guard lk(cookieRankMu_);
  for (const auto& c : cookies) cookieRank_[c.name] = ++cookieSeq_;
}

std::vector<Cookie> HTTPClient::boundedCookies(std::vector<Cookie> cookies) {
  std::vector<std::string> pinned;
  {
    std::lock_guard lk(runningReqMutex_);
    if (!conf_.HeaderClientKeyName.empty()) pinned.push_back(conf_.HeaderClientKeyName);
    if (sessionID_.size() >= 5) pinned.push_back("CSRF-Token-" + sessionID_.substr(0, 5));
  }
  {
    std::lock_guard lk(cookieRankMu_);
    // A cookie set where no reply of ours showed it (a redirect hop) is as new as can be.
    auto rank = [&](const Cookie& c) {
      auto it = cookieRank_.find(c.name);
      return it == cookieRank_.end() ? UINT64_MAX : it->second;
    };
    if (!cookieRank_.empty())
      std::stable_sort(cookies.begin(), cookies.end(),
                       [&](const Cookie& a, const Cookie& b) { return rank(a) < rank(b); });
  }
  return latestCookies(cookies, kMaxStoredCookies, pinned);
}

Error HTTPClient::handleRequest(HTTPRequest& req, std::optional<HTTPResponse>& res, BodyHandler* handler) {
  res.reset();
  // 1-7: standard headers.
  if (!headerHas(req.Hdr, "Content-Type") && !conf_.ContentType.empty())
    headerSet(req.Hdr, "Content-Type", conf_.ContentType);
  const bool creds = !req.Anonymous;
  if (creds && !conf_.HeaderAPIKeyName.empty() && !apikey_.empty()) headerSet(req.Hdr, conf_.HeaderAPIKeyName, apikey_);
  std::string sid, csrf;
  if (creds) {
    std::lock_guard lk(runningReqMutex_);
    sid = sessionID_;
    csrf = csrf_;
  }
  if (conf_.ManualCookieMngt && !conf_.HeaderClientKeyName.empty() && !sid.empty())
    headerAdd(req.Hdr, "Cookie", conf_.HeaderClientKeyName + "=" + sid);
  if (creds && conf_.BasicAuthEnable && sid.empty() && (!conf_.Username.empty() || !conf_.Password.empty()))
    headerSet(req.Hdr, "Authorization", "Basic " + base64(conf_.Username + ":" + conf_.Password));
  std::string csrfHeader;
  // The header name takes five characters of the session id: a shorter id gets no header.
  if (!csrf.empty() && sid.size() >= 5) {
    csrfHeader = canonicalHeaderKey("X-CSRF-Token-" + sid.substr(0, 5));
    headerSet(req.Hdr, csrfHeader, csrf);
  }
  if (creds && !conf_.HeaderAuthorization.empty()) headerSet(req.Hdr, "Authorization", conf_.HeaderAuthorization);
  headerSet(req.Hdr, "Connection", "close");

  // 8: request lines.
  logf(kLevelDebug, "HTTP REQ {} {}", req.Method, req.URL);
  if (logEnabled(kLevelTrace)) {
    std::vector<std::string> masked{"Authorization", "Cookie"};
    if (!conf_.HeaderAPIKeyName.empty()) masked.push_back(conf_.HeaderAPIKeyName);
    if (!csrfHeader.empty()) masked.push_back(csrfHeader);
    logf(kLevelTrace, "HTTP REQ Header {}", headerToString(req.Hdr, masked));
    if (req.BodyText)
      logf(kLevelTrace, "HTTP REQ Body {}", maskSecretsInBody(*req.BodyText));
    else if (req.BodyStream)
      log(kLevelTrace, "HTTP REQ Body ");
    else
      log(kLevelTrace, "HTTP REQ Body nil");
  }

  // 9: send, and time it up to the head of a 200 reply or the end of anything else.
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point headAt{};
  Error err = perform(req, res, handler, headAt);
  auto end = (!err && res && res->StatusCode == 200 && headAt.time_since_epoch().count() != 0)
                 ? headAt
                 : std::chrono::steady_clock::now();
  auto elapsed = std::chrono::duration_cast<Duration>(end - start);
  logf(kLevelTrace, "HTTP REQ {} {} duration {}", req.Method, req.URL, durationText(elapsed));
  bool multipart = headerGet(req.Hdr, "Content-Type").starts_with("multipart/form");
  if (multipart && elapsed > conf_.TooLongThresholdMultipart)
    logf(kLevelWarning, "HTTP REQ multipart TOO SLOW: {} {} duration {}", req.Method, req.URL, durationText(elapsed));
  else if (!multipart && elapsed > conf_.TooLongThresholdStandard)
    logf(kLevelWarning, "HTTP REQ TOO SLOW: {} {} duration {}", req.Method, req.URL, durationText(elapsed));

  // 10: reply lines.
  if (res) {
    if (logEnabled(kLevelTrace)) logf(kLevelTrace, "HTTP RES Header => {}", headerToString(res->Hdr, {"Set-Cookie"}));
    logf(kLevelDebug, "HTTP RES {} {} => {} ({}), content length {}", req.Method, req.URL, res->Status, res->StatusCode,
         res->ContentLength);
  } else {
    log(kLevelTrace, "HTTP RES Header => nil response");
    logf(kLevelDebug, "HTTP RES {} {} => nil response", req.Method, req.URL);
  }

  // 11: transport failures.
  if (err) {
    logf(kLevelInfo, "{}", err.message());
    return err;
  }
  // 12-13: session id and CSRF token, never from another origin.
  if (creds) captureSession(*res);
  // 14: status.
  if (res->StatusCode == 200) return {};
  return httpErrorFromReply(res->StatusCode, res->Status, res->Body).toError();
}

// ---- Reachability probe --------------------------------------------------------------------

Result<int> probeStatus(const std::string& url, Duration timeout) {
  if (Error err = globalInit()) return fail(err);
  const curl::Api& cu = **curl::load();
  std::unique_ptr<CURL, decltype(cu.easy_cleanup)> h(cu.easy_init(), cu.easy_cleanup);
  if (!h) return fail("cannot create an HTTP request");
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto discard = +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; };
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  cu.easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  cu.easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  cu.easy_setopt(h.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (ms > 0) cu.easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
  cu.easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  cu.easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
  cu.easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, discard);
  cu.easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
  // Proxy variables of the environment (http_proxy, https_proxy, no_proxy) are libcurl's default.
  CURLcode rc = cu.easy_perform(h.get());
  if (rc != CURLE_OK) return failf("Get \"{}\": {}", url, transportCause(cu, h.get(), rc, errbuf));
  long status = 0;
  cu.easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

// ---- HeaderCopy ----------------------------------------------------------------------------

int HeaderCopy(ResponseSink& sink, const std::vector<std::string>& names, const HTTPResponse& res) {
  int n = 0;
  auto copy = [&](const std::string& key, const std::vector<std::string>& vals) {
    for (const auto& v : vals) {
      headerAdd(sink.header(), key, v);
      ++n;
    }
  };
  if (names.empty()) {
    for (const auto& [k, vals] : res.Hdr) copy(k, vals);
    return n;
  }
  for (const auto& name : names) {
    auto it = res.Hdr.find(canonicalHeaderKey(name));
    if (it != res.Hdr.end()) copy(it->first, it->second);
  }
  return n;
}

}  // namespace vn::vnhttp
