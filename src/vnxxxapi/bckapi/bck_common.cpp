/*
 * Carries out the factory client's requests and turns their replies into records or files on disk.
 * JSON requests go through call, which sends them with HTTPCli and passes failures to
 * errorInterpreter. List endpoints run the getAllObjects loop, which hands each page's text to a
 * callback and works out the next query from the paging fields. Downloads stream through FileBody,
 * whose onHead must have opened the file before onData writes and commit puts it in place. The
 * version and architecture caches share one mutex, held across the request that fills them.
 */
#include "vnxxxapi/bckapi/bck_common.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/ascii.h"
#include "utils/files.h"
#include "vnapiv1/codec_impl.h"
#include "vnhttp/error.h"
#include "vnutils/version.h"

// Each table ties a JSON key to a field. The quoted keys are the names on the wire, so a field can
// be renamed freely but its key cannot.
VN_FIELDS_IN(vn::bckapi, VNBCKServiceParam) {
  f("description", r.Description);
  f("type", r.Type);
  f("value", r.Value);
}

VN_FIELDS_IN(vn::bckapi, VNBCKService) {
  f("summary", r.Summary);
  f("description", r.Description);
  f("version", r.Version);
  f("used", r.Used);
  f("parameters", r.Parameters);
}

VN_FIELDS_IN(vn::bckapi, VNBCKPaging) {
  f("page", r.Page);
  f("per_page", r.PerPage);
  f("reverse", r.Reverse);
  f("total_entries", r.TotalEntries);
}

// What the all-pages loop needs of a reply besides its paging fields: whether its "data" holds
// anything (not null, not an empty list or object), read from the text without keeping any of
// it.
namespace vn::bckapi::paging {
// Stays false when a reply has no "data" member, which ends the all-pages loop just as an empty
// list does.
struct DataPresence {
  bool any = false;
};
struct PageData {
  DataPresence data;
};
VN_RECORD(PageData);
}  // namespace vn::bckapi::paging

// Replaces the usual field-by-field reading for this type. decode (from a tree) and read (from
// text) must keep the same rule: null, [] and {} count as no data, while a scalar counts as data
// even when it is 0, false or "".
template <>
struct vn::vnapiv1::detail::Codec<vn::bckapi::paging::DataPresence> {
  static constexpr const char* kind = "JSON value";
  // Only the flag can be written, because the value it was read from is not kept.
  static void encode(const vn::bckapi::paging::DataPresence& v, ojson& out) { out = v.any; }
  template <class J>
  static void decode(const J& j, vn::bckapi::paging::DataPresence& v, DecodeCtx&) {
    v.any = !j.is_null() && !((j.is_array() || j.is_object()) && j.empty());
  }
  static bool writesNull(const vn::bckapi::paging::DataPresence&) { return false; }
  static void write(const vn::bckapi::paging::DataPresence& v, TextWriter& w) { w.out += v.any ? "true" : "false"; }
  static void read(TextReader& in, vn::bckapi::paging::DataPresence& v, DecodeCtx&) {
    // The elements and members are passed over (and checked) by the reader, never built.
    std::string_view key;
    switch (in.kind()) {
      case JsonKind::Null:
        v.any = false;
        break;
      case JsonKind::Array:
        v.any = false;
        // The loop has no early exit after the first element: the reader has to be taken past the
        // closing bracket before the next member of the page can be read.
        in.beginArray();
        while (in.nextElement()) v.any = true;
        break;
      case JsonKind::Object:
        v.any = false;
        in.beginObject();
        while (in.nextField(key)) v.any = true;
        break;
      default:
        // Texts, numbers and booleans count as present whatever their value.
        v.any = true;
    }
  }
};

VN_FIELDS_IN(vn::bckapi::paging, PageData) { f("data", r.data); }

// The catalogue map travels whole: read from replies, written in raw mode, re-read from an
// application's services.
VN_INSTANTIATE_CODEC(vn::bckapi::VNBCKServices);

namespace vn::bckapi {

namespace {

// The length is compared first because the unsigned subtraction would wrap for a shorter text and
// make substr throw.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The last element of a slash-separated path, trailing slashes ignored; "" for "", "/" alone
// gives "/".
std::string lastElement(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // After the stripping, only a path made of slashes alone, such as "///", is still "/" here.
  // usableFileName later refuses that result.
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// A file name from the server that may be written inside the target directory.
bool usableFileName(const std::string& name) {
  // "." and ".." name directories, and a NUL byte would end the name early in system calls that
  // take C strings.
  return !name.empty() && name != "." && name != ".." && name != "/" && name.find('\0') == std::string::npos;
}

// ---- Media type parameters (RFC 2045 tokens and quoted strings, RFC 2231 extended values) ----

bool isTSpecial(char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr && c != '\0'; }
// Printable ASCII without space or separators. The characters ' % and * pass, so an unquoted
// extended value such as UTF-8''a%20b is read as one token.
bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isTSpecial(c);
}
void skipSpace(std::string_view& v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
}
// Returns a view into the caller's text and moves v past it. When the first character is no token
// character the result is empty and v stays where it was, which callers use as the failure test.
std::string_view consumeToken(std::string_view& v) {
  size_t i = 0;
  while (i < v.size() && isTokenChar(v[i])) ++i;
  auto t = v.substr(0, i);
  v.remove_prefix(i);
  return t;
}
// A token or a quoted string; nullopt when neither.
std::optional<std::string> consumeValue(std::string_view& v) {
  if (v.empty()) return std::nullopt;
  if (v.front() != '"') {
    auto t = consumeToken(v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      v.remove_prefix(i + 1);
      return out;
    }
    // A backslash escapes only a separator character: "a\"b" gives a"b, while "C:\tmp" keeps its
    // backslash because t is not one.
    if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
      out += v[++i];
      continue;
    }
    // A bare line break is refused, as a header value has to stay on one line.
    if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  return std::nullopt;  // no closing quote
}
// Gives -1 for a character that is no hex digit; decodeExtended tests for it before doing
// arithmetic.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// charset'language'percent-encoded-value, UTF-8 or US-ASCII only.
std::optional<std::string> decodeExtended(std::string_view v) {
  auto q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  auto q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = toLowerAscii(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  std::string out;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // Both digits must exist and be hex, so a text ending in "%4" is refused instead of being read
    // past its end.
    if (i + 2 >= v.size() || hexValue(v[i + 1]) < 0 || hexValue(v[i + 2]) < 0) return std::nullopt;
    // For %C3 this is 12 * 16 + 3 = 195, one byte of a UTF-8 sequence. The loop's own ++i then
    // steps over the last digit.
    out += static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
    i += 2;
  }
  return out;
}

void renderValue(std::string& out, const ojson& v);
// The %v form of a decoded JSON reply: objects as map[k:v ...] with sorted keys, lists as [a b].
void renderValue(std::string& out, const ojson& v) {
  if (v.is_object()) {
    // ojson keeps the members in the order of the reply, so they are sorted through a map first.
    // It holds pointers into v, which saves copying whole subtrees.
    std::map<std::string, const ojson*> sorted;
    for (auto it = v.begin(); it != v.end(); ++it) sorted[it.key()] = &it.value();
    out += "map[";
    bool first = true;
    for (const auto& [k, val] : sorted) {
      if (!first) out += ' ';
      first = false;
      out += k;
      out += ':';
      renderValue(out, *val);
    }
    out += ']';
  } else if (v.is_array()) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      renderValue(out, v[i]);
    }
    out += ']';
  } else if (v.is_string()) {
    // Texts are added without quotes or escapes, so the result is for display and cannot be parsed
    // back: {"b":1,"a":["x",null]} gives map[a:[x <nil>] b:1].
    out += v.get<std::string>();
  } else if (v.is_null()) {
    out += "<nil>";
  } else {
    // Numbers and booleans keep their JSON spelling.
    out += v.dump();
  }
}

}  // namespace

std::string goValueText(const ojson& v) {
  std::string s;
  renderValue(s, v);
  return s;
}

// ---- Log writer ------------------------------------------------------------------------------

std::size_t CustomAPIWriter::Write(std::string_view line) const {
  if (Log) Log->debug(line);
  return line.size();
}

vnhttp::LogWriter CustomAPIWriter::writer() const {
  // The logger pointer is captured rather than this, so the returned function may outlive the
  // CustomAPIWriter but not the logger.
  log::Logger* l = Log;
  return [l](int, std::string_view line) {
    if (l) l->debug(line);
  };
}

// ---- Small helpers ---------------------------------------------------------------------------

Error nilRecordError(std::string_view type) {
  return Error::make("the vnapiv1.{} pointer needs to be different than nil", type);
}

// Groups applications by their parent's slug, then orders them by their own. Like the orders below
// it uses a strict "less", which std::sort requires: two equal records must give false both ways.
bool _AppByLabel::operator()(const vnapiv1::VNApplication& a, const vnapiv1::VNApplication& b) const {
  if (a.Parent.Slug != b.Parent.Slug) return a.Parent.Slug < b.Parent.Slug;
  return a.Slug < b.Slug;
}
bool _DplByLabel::operator()(const vnapiv1::VNDeployment& a, const vnapiv1::VNDeployment& b) const {
  return a.CreatedAt.before(b.CreatedAt);
}
bool _ImgByLabel::operator()(const vnapiv1::VNImage& a, const vnapiv1::VNImage& b) const { return a.Slug < b.Slug; }
bool _RelImgByLabel::operator()(const vnapiv1::VNReleaseImage& a, const vnapiv1::VNReleaseImage& b) const {
  return a.Slug < b.Slug;
}
bool _PrjByLabel::operator()(const vnapiv1::VNProject& a, const vnapiv1::VNProject& b) const { return a.Slug < b.Slug; }
bool _RelPrjByLabel::operator()(const vnapiv1::VNReleaseProject& a, const vnapiv1::VNReleaseProject& b) const {
  return a.Slug < b.Slug;
}
bool _TeamByLabel::operator()(const vnapiv1::VNTeam& a, const vnapiv1::VNTeam& b) const { return a.Slug < b.Slug; }
bool _UsrFullByLabel::operator()(const vnapiv1::VNUserFull& a, const vnapiv1::VNUserFull& b) const {
  return a.Pseudo < b.Pseudo;
}

std::string VNBCKBase::typesText(const std::vector<std::string>& types) {
  if (types.empty()) return "standard";
  std::string s;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) s += ',';
    s += types[i];
  }
  return s;
}

QueryEntries VNBCKBase::filterQuery(const std::string& filter) {
  if (filter.empty()) return {};
  return {{"filters", filter}};
}

// ---- Errors and requests ---------------------------------------------------------------------

Error VNBCKBase::errorInterpreter(const Error& err, std::string_view kind) const {
  if (!err) return {};
  // The status is empty for errors that are not HTTP replies; comparing an empty optional with a
  // number is false, so those fall through to the message tests.
  std::optional<int> status = err.httpStatus();
  const std::string& alias = ConnectionAlias;
  if (status == 401)
    return Error::make("the access token of \"{}\" connection is expired, please generate a new one", alias);
  if (status == 403) {
    // Without a kind there is no object to name, so the original error goes back with its status
    // still readable.
    if (kind.empty()) return err;
    return Error::make(
        "403 HTTP status received from velnora backend. Either the {} does not exist or you are not allowed to "
        "access it.",
        kind);
  }
  if (status == 503)
    return Error::make(
        "'503 - service unavailable' - the backend server of your \"{}\" connection is not available - check with "
        "your administrator the stack is online and available",
        alias);
  // These failures are recognised only by how their message ends. The rewritten texts end
  // differently, so interpreting an error a second time leaves it as it is.
  if (endsWith(err.message(), "redirect"))
    return Error::make(
        "redirection error - please check the \"{}\" connection - most of the time the solution is to change from "
        "'http' to 'https' in the connection URL",
        alias);
  if (endsWith(err.message(), "no such host"))
    return Error::make("no such host error - please check the URL of the \"{}\" connection, it could not be resolved",
                       alias);
  return err;
}

Error VNBCKBase::call(std::string_view method, std::string_view path, const vnhttp::JsonBody& body,
                      const vnhttp::ReplyInto& reply, std::string_view kind, const QueryEntries& query,
                      const Options& more) const {
  // Checked before anything is built, since the client pointer is dereferenced below.
  if (!HTTPCli) return Error("the factory connection is not open");
  Options opts;
  if (!query.empty()) opts.emplace_back(query);
  opts.insert(opts.end(), more.begin(), more.end());
  return errorInterpreter(HTTPCli->_Request(method, path, body, reply, opts), kind);
}

// ---- The all-pages loop ----------------------------------------------------------------------

QueryEntries VNBCKPaging::prepareNextPageRequest(const std::string& types, const QueryEntries& extra) {
  QueryEntries q{{"page", "1"}, {"per_page", "50"}};
  if (!types.empty()) q["type"] = types;
  // Written last so that the extra entries win: an extra "page" of "3" starts the loop at page 3.
  for (const auto& [k, v] : extra) q[k] = v;
  return q;
}

Error VNBCKPaging::updatePagingParams(std::string_view reply) {
  // A page as the factory writes it is read without walking its entries.
  VNBCKPaging plain;
  if (vnapiv1::readPlainMembers(reply, {{"page", &plain.Page},
                                        {"per_page", &plain.PerPage},
                                        {"reverse", nullptr, &plain.Reverse},
                                        {"total_entries", &plain.TotalEntries}})) {
    *this = plain;
    return {};
  }
  // The full decoder takes the texts the quick reader declines, and its error is the one reported.
  VNBCKPaging read;
  if (Error e = vnapiv1::fromJsonText(reply, read)) return e;
  *this = read;
  return {};
}

bool VNBCKPaging::updateNextQueryParams(QueryEntries& query, std::int64_t asked, bool pageHadData) const {
  // PerPage must be ruled out at zero before the division below.
  if (!pageHadData || PerPage <= 0 || TotalEntries == 0) return false;
  // Rounds up: 120 entries at 50 a page give 2 + 1 = 3 pages, and 100 give exactly 2.
  std::int64_t pages = TotalEntries / PerPage + (TotalEntries % PerPage ? 1 : 0);
  // Never go back to a page already asked, whatever page number the reply claims.
  std::int64_t current = std::max(Page, asked);
  if (current >= pages) return false;
  query["page"] = std::to_string(current + 1);
  // The page count above was computed with the server's size, so the next request has to use it
  // too. If 50 was asked but the reply says 20 with 45 entries, pages is 3 and page 2 is asked
  // with 20.
  query["per_page"] = std::to_string(PerPage);
  return true;
}

// Leaves this record holding the paging fields of the last page read. Any error stops the loop at
// once, and pages already given to pageCB are not taken back.
Error VNBCKPaging::getAllObjects(const VNBCKBase& api, std::string_view path, const std::string& types,
                                 const QueryEntries& extra,
                                 const std::function<Error(const std::string& page)>& pageCB) {
  if (!api.HTTPCli) return Error("the factory connection is not open");
  QueryEntries query = prepareNextPageRequest(types, extra);
  for (;;) {
    std::int64_t asked = 0;
    // Read from the query itself, so it is right for a starting page set by extra as well.
    if (auto it = query.find("page"); it != query.end()) asked = std::atoll(it->second.c_str());
    // The page is read from its text by each reader (the caller's, the paging fields, the
    // presence of data), never turned into a tree and written out again. A text that is no
    // JSON fails here, before any of them, as it always has.
    std::string reply;
    auto keep = [&reply](const std::string& body) -> Error {
      reply = body;
      return {};
    };
    if (Error e = api.HTTPCli->_Request("GET", path, {}, vnhttp::ReplyInto(keep), {query})) return e;
    paging::PageData shape;
    if (Error e = vnapiv1::fromJsonText(reply, shape)) {
      // Only a text that is no JSON at all is refused here. Valid JSON of an unexpected shape goes
      // on to the callback and the paging reader, which give their own errors.
      auto parsed = parseJson(reply);
      if (!parsed) return parsed.error();
    }
    // Runs before the decision to stop, so the last page and an empty one are handed over too.
    if (pageCB) {
      if (Error e = pageCB(reply)) return e;
    }
    if (Error e = updatePagingParams(reply)) return e;
    if (!updateNextQueryParams(query, asked, shape.data.any)) return {};
  }
}

// ---- Endpoints of the frame ------------------------------------------------------------------

Error VNBCKBase::VNVersionGet(vnapiv1::VNVersion& out) {
  // Held during the request, so threads asking at the same time wait for one reply instead of each
  // sending their own. The mutex is not recursive: nothing called from here may use VNVersionGet
  // or VNArchGet.
  std::lock_guard lk(cacheMu_);
  // An empty version text means "not cached yet", so a reply without a version is asked for again
  // next time.
  if (versionCache_.Version.empty()) {
    vnapiv1::VNVersion fresh;
    if (Error e = call("GET", "/version", {}, into(&fresh), {})) return e;
    versionCache_ = fresh;
  }
  out = versionCache_;
  return {};
}

Error VNBCKBase::VNConfigGet(vnapiv1::VNAPIConfig& out) { return call("GET", "/config", {}, into(&out), {}); }

Error VNBCKBase::VNArchGet(vnapiv1::List<vnapiv1::VNArch>& out) {
  std::lock_guard lk(cacheMu_);
  if (archCache_.empty()) {
    // Decoded into a local list so that a failed request cannot leave part of a reply in the
    // cache.
    vnapiv1::List<vnapiv1::VNArch> fresh;
    if (Error e = call("GET", "/architectures", {}, into(&fresh), {})) return e;
    archCache_ = fresh;
  }
  out.markFilled();
  // Appends without clearing, so a caller that passes the same list twice gets each architecture
  // twice.
  out.insert(out.end(), archCache_.begin(), archCache_.end());
  return {};
}

Error VNBCKBase::VNServicesGet(VNBCKServices& out) {
  return call("GET", "/applications/services", {},
              vnhttp::ReplyInto([&out](const std::string& body) { return vnapiv1::fromJsonText(body, out); }), {});
}

Error VNBCKBase::GetPossibleRolesForObject(const std::string& objectType, vnapiv1::VNRoles& out) {
  QueryEntries extra;
  if (!objectType.empty()) extra["object_type"] = objectType;
  // The empty type text keeps "type" out of the query, and with no kind a 403 is returned as it
  // came.
  return getAllPagesInto("/roles", "", extra, out, &vnapiv1::VNRoles::Roles, {});
}

// An error means the answer is unknown, because the version could not be fetched or compared; that
// is different from false.
Result<bool> VNBCKBase::IsFeatureSupportedByBCK(const std::string& minVersion, const std::string& warning,
                                                log::Logger* logger) {
  vnapiv1::VNVersion v;
  if (Error e = VNVersionGet(v)) return fail(e);
  // Tested before the comparison, which is therefore never given such a placeholder.
  if (v.Version.find("?.?.?") != std::string::npos) {
    if (logger) logger->warn("The backend seems to be in debug mode, no compatibility check will be done");
    return true;
  }
  auto ok = vnutils::CheckVersionCompatibility(v.Version, "", minVersion);
  if (!ok) return ok;
  if (!*ok && logger) logger->warn(warning);
  return *ok;
}

// ---- Downloads -------------------------------------------------------------------------------

Result<std::string> contentDispositionFileName(std::string_view value) {
  std::string_view v = value;
  auto semi = v.find(';');
  std::string_view type = semi == std::string_view::npos ? v : v.substr(0, semi);
  // The semicolon stays at the front of v, because each turn of the parameter loop consumes one ";
  // key=value" group starting with it.
  v = semi == std::string_view::npos ? std::string_view() : v.substr(semi);
  skipSpace(type);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  if (type.empty()) return fail("mime: no media type");
  {
    // Accepts one token, as in "attachment", or two joined by a slash, as in "text/plain". The
    // check works on a copy of the view.
    std::string_view t = type;
    if (consumeToken(t).empty()) return fail("mime: no media type");
    if (!t.empty()) {
      if (t.front() != '/') return fail("mime: expected slash after first token");
      t.remove_prefix(1);
      if (consumeToken(t).empty()) return fail("mime: expected token after slash");
      if (!t.empty()) return fail("mime: unexpected content after media subtype");
    }
  }
  std::map<std::string, std::string> params;
  for (;;) {
    skipSpace(v);
    if (v.empty()) break;
    // The group is parsed on a copy, so that v still starts at the semicolon if the group turns
    // out to be no parameter.
    std::string_view rest = v;
    bool ok = false;
    if (rest.front() == ';') {
      rest.remove_prefix(1);
      skipSpace(rest);
      std::string key = toLowerAscii(consumeToken(rest));
      skipSpace(rest);
      if (!key.empty() && !rest.empty() && rest.front() == '=') {
        rest.remove_prefix(1);
        skipSpace(rest);
        if (auto val = consumeValue(rest)) {
          // Keys are lowercased above, so "Filename" and "filename" count as the same name.
          if (params.count(key)) return fail("mime: duplicate parameter name");
          params[key] = *val;
          ok = true;
        }
      }
    }
    if (!ok) {
      // Trailing semicolons are allowed.
      std::string_view tail = v;
      bool onlySemis = true;
      for (char c : tail)
        if (c != ';' && c != ' ' && c != '\t') onlySemis = false;
      // Lets "attachment;" through: its remaining ";" has no key, the loop ends and the result is
      // an empty name, not an error.
      if (onlySemis) break;
      return fail("mime: invalid media parameter");
    }
    v = rest;
  }
  // The extended form is preferred when it decodes. One in iso-8859-1, for instance, is passed
  // over without an error and "filename" is used if present.
  if (auto it = params.find("filename*"); it != params.end()) {
    if (auto dec = decodeExtended(it->second)) return *dec;
  }
  if (auto it = params.find("filename"); it != params.end()) return it->second;
  return std::string();
}

namespace {

// Streams the body of a 200 reply into a temporary file beside the target.
class FileBody : public vnhttp::BodyHandler {
 public:
  FileBody(std::string dir, std::string defaultName) : dir_(std::move(dir)), default_(std::move(defaultName)) {}
  ~FileBody() override { discard(); }

  bool onHead(const vnhttp::HTTPResponse& res) override {
    // Nothing is created on disk for another status. err stays clear, so the caller reports the
    // client's own error.
    if (res.StatusCode != 200) return false;
    std::string name = default_;
    std::string cd = vnhttp::headerGet(res.Hdr, "Content-Disposition");
    if (!cd.empty()) {
      auto fn = contentDispositionFileName(cd);
      if (!fn) {
        // Kept in err because a bool cannot say why the reply was refused; backendFileDownload
        // reads it afterwards.
        err = fn.error();
        return false;
      }
      // Cut after the decoding, so escaped slashes count too: "..%2Fa.rpm" in an extended value
      // becomes "../a.rpm" and then "a.rpm". A name that is not usable leaves the default in
      // place.
      std::string base = lastElement(*fn);
      if (usableFileName(base)) name = base;
    }
    target = dir_.empty() ? utils::cleanPath(name) : utils::cleanPath(dir_ + "/" + name);
    auto made = utils::AtomicFile::create(target, utils::kDownloadedFile);
    if (!made) {
      err = made.error();
      return false;
    }
    file_ = std::move(*made);
    return true;
  }

  // Relies on onHead having returned true, since file_ is empty until then.
  Error onData(const char* data, size_t n) override {
    if (Error e = file_->write(std::string_view(data, n))) {
      err = e;
      return e;
    }
    return {};
  }

  // Puts the complete file in place.
  Error commit() {
    if (!file_) return Error::make("open {}: no file was written", target);
    Error e = file_->commit();
    // Emptied whether or not the commit worked, so a second call reports that no file was written.
    file_.reset();
    return e;
  }

  // Drops the file without committing it. Harmless after commit, when file_ is already empty,
  // which is why the destructor can call it in every case.
  void discard() { file_.reset(); }

  Error err;
  std::string target;

 private:
  std::string dir_, default_;
  std::optional<utils::AtomicFile> file_;
};

}  // namespace

void VNBCKBase::fillEnvInQueryParameters(QueryEntries& query) const {
  // Tested first because calling an empty std::function throws.
  std::string env = EnvSetting ? EnvSetting() : std::string();
  if (env.empty()) env = "default";
  query["env"] = env;
  if (log::Logger* l = logger()) l->infof("Environment used: '{}'", env);
}

Result<std::string> VNBCKBase::backendFileDownload(const std::string& path, const std::string& dir,
                                                   const std::string& defaultName) {
  if (!HTTPCli) return fail("the factory connection is not open");
  // No overall time limit: an artefact may take as long as it takes.
  auto built = HTTPCli->NewHttpRequest("GET", path, {}, false, vnhttp::Duration::zero());
  if (built.err) {
    // done may be unset when building the request failed, so it is checked on this path.
    if (built.done) built.done();
    return fail(errorInterpreter(built.err));
  }
  FileBody body(dir, defaultName);
  std::optional<vnhttp::HTTPResponse> res;
  Error err = HTTPCli->handleRequest(*built.req, res, &body);
  built.done();
  if (err) {
    body.discard();
    // The handler's error comes first because it names the actual cause, such as a failed write or
    // a malformed header.
    return fail(errorInterpreter(body.err ? body.err : err));
  }
  // Covers a handler that refused the reply while the client itself reported no error.
  if (body.err) {
    body.discard();
    return fail(errorInterpreter(body.err));
  }
  // Reached only when neither side failed, so a partial body never replaces the target. If no file
  // was opened, commit returns an error here.
  if (Error e = body.commit()) return fail(errorInterpreter(e));
  return body.target;
}

}  // namespace vn::bckapi
