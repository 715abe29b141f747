// The frame of the factory API client: what every endpoint method of VNBCKAPI builds on.
//
// VNBCKBase holds the connection's HTTP client, the log writer and the alias of the factory
// connection, and does the work of a request: JSON body, query, reply decoded into the caller's
// record, and every failure passed through errorInterpreter with the method's object kind. An
// endpoint method then only states its path, query, records and kind, for example
//
//   Error VNBCKProjects::ProjectGet(const std::string& id, VNProjectFull* out, const Options& more) {
//     return call("GET", fmt::format("/projects/{}", id), nullptr, into(out), "project", envQuery(), more);
//   }
//   Error VNBCKProjects::ProjectsListGetOfTypes(VNProjects& out, const std::vector<std::string>& types,
//                                              const std::string& filter) {
//     if (Error e = getAllPagesInto("/projects", typesText(types), filterQuery(filter), out,
//                                   &VNProjects::Projects, "project"))
//       return e;
//     sortList(out.Projects, _PrjByLabel{});
//     return {};
//   }
//
// Each area of endpoints is a class deriving virtually from VNBCKBase (bck_projects.h ...),
// listed among the bases of VNBCKAPI (bck_init.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "vnapiv1/vnapiv1.h"
#include "vnhttp/client.h"

namespace vn::bckapi {

using vnhttp::Options;
using vnhttp::QueryEntries;

// The HTTP client's log writer of the factory connection: each line goes to the program logger
// as one message at debug level, so the factory's HTTP lines show only when the program logs at
// debug or trace. Never fails.
class CustomAPIWriter {
 public:
  explicit CustomAPIWriter(log::Logger* log) : Log(log) {}
  log::Logger* Log;

  // Reports every byte as written.
  std::size_t Write(std::string_view line) const;
  // The writer in the form the HTTP client takes.
  vnhttp::LogWriter writer() const;
};

// Records of the factory's service catalogue (GET /applications/services).
struct VNBCKServiceParam {
  std::string Description;   // "description"
  std::string Type;          // "type"
  vnapiv1::JsonValue Value;  // "value": any JSON value
};
VN_RECORD(VNBCKServiceParam);

struct VNBCKService {
  std::string Summary;                                      // "summary"
  std::string Description;                                  // "description"
  std::string Version;                                      // "version"
  bool Used = false;                                        // "used"
  vnapiv1::Map<std::string, VNBCKServiceParam> Parameters;  // "parameters"
};
VN_RECORD(VNBCKService);

using VNBCKServices = vnapiv1::Map<std::string, VNBCKService>;

class VNBCKBase;

// The paging part of any list reply, and the all-pages loop.
struct VNBCKPaging {
  std::int64_t Page = 0;          // "page"
  std::int64_t PerPage = 0;       // "per_page"
  bool Reverse = false;           // "reverse"
  std::int64_t TotalEntries = 0;  // "total_entries"

  // GETs path page after page (query "page", "per_page" 50 for the first page, "type" when
  // types is not empty, then the extra entries, which replace those of the same key) and hands
  // the JSON text of each page to pageCB. A later page is asked with the page size the server
  // reported; the loop ends after the last page by the server's count, after a page with no
  // "data", or after a reply whose per_page is 0 or less, so a server that under-fills its
  // pages loses nothing and one that repeats a page cannot loop for ever. Errors are returned
  // as they come (the endpoint methods interpret them with their kind).
  Error getAllObjects(const VNBCKBase& api, std::string_view path, const std::string& types, const QueryEntries& extra,
                      const std::function<Error(const std::string& page)>& pageCB);

  // The query of the first page.
  static QueryEntries prepareNextPageRequest(const std::string& types, const QueryEntries& extra);
  // Reads "page", "per_page", "reverse" and "total_entries" of a reply's text into this record.
  Error updatePagingParams(std::string_view reply);
  // The query of the next page, or false when the loop is over. asked is the page just asked.
  bool updateNextQueryParams(QueryEntries& query, std::int64_t asked, bool pageHadData) const;
};
VN_RECORD(VNBCKPaging);

// "the vnapiv1.<Type> pointer needs to be different than nil": the refusal of a method that
// sends a record when none is given (Type names the base record).
Error nilRecordError(std::string_view type);

// Sort orders of the all-pages lists: ascending byte order of the texts compared.
struct _AppByLabel {
  bool operator()(const vnapiv1::VNApplication& a, const vnapiv1::VNApplication& b) const;
};
struct _DplByLabel {  // creation time, oldest first
  bool operator()(const vnapiv1::VNDeployment& a, const vnapiv1::VNDeployment& b) const;
};
struct _ImgByLabel {
  bool operator()(const vnapiv1::VNImage& a, const vnapiv1::VNImage& b) const;
};
struct _RelImgByLabel {
  bool operator()(const vnapiv1::VNReleaseImage& a, const vnapiv1::VNReleaseImage& b) const;
};
struct _PrjByLabel {
  bool operator()(const vnapiv1::VNProject& a, const vnapiv1::VNProject& b) const;
};
struct _RelPrjByLabel {
  bool operator()(const vnapiv1::VNReleaseProject& a, const vnapiv1::VNReleaseProject& b) const;
};
struct _TeamByLabel {
  bool operator()(const vnapiv1::VNTeam& a, const vnapiv1::VNTeam& b) const;
};
struct _UsrFullByLabel {
  bool operator()(const vnapiv1::VNUserFull& a, const vnapiv1::VNUserFull& b) const;
};

template <class List, class Less>
void sortList(List& list, Less less) {
  std::sort(list.begin(), list.end(), less);
}

// The factory API client's state and the work shared by every endpoint method.
class VNBCKBase {
 public:
  std::shared_ptr<vnhttp::HTTPClient> HTTPCli;    // the factory connection's client
  std::shared_ptr<CustomAPIWriter> CustomWriter;  // log writer, holds the program logger
  std::string ConnectionAlias;                    // the `serveralias` of the run, named in advice
  // Where the requests that carry the `env` setting read it (flag --env/-E, its environment
  // variable, the configuration key env): the pre-run gives the configuration's reader. With
  // none the setting reads as empty.
  std::function<std::string()> EnvSetting;

  virtual ~VNBCKBase() = default;

  // Turns HTTP failures into advice naming the connection's alias: 401, 403 with a kind,
  // 503, refused redirects and host names that cannot be resolved; anything else unchanged.
  // A rewritten error is a plain error (its status is no longer visible).
  Error errorInterpreter(const Error& err, std::string_view kind = {}) const;

  // One JSON request; failures through errorInterpreter(kind). Options: the query, then more.
  Error call(std::string_view method, std::string_view path, const vnhttp::JsonBody& body,
             const vnhttp::ReplyInto& reply, std::string_view kind, const QueryEntries& query = {},
             const Options& more = {}) const;

  // The body of a record, written straight to text by its field table.
  template <class T>
  static vnhttp::JsonBody jsonBody(const T& rec) {
    return vnhttp::JsonBody::encoded(vnapiv1::toJsonText(rec));
  }
  // The reply merged into *rec; with no record, into one that is dropped.
  template <class T>
  static vnhttp::ReplyInto into(T* rec) {
    if (rec) return vnhttp::ReplyInto([rec](const std::string& body) { return vnapiv1::fromJsonText(body, *rec); });
    return vnhttp::ReplyInto([](const std::string& body) {
      T dropped;
      return vnapiv1::fromJsonText(body, dropped);
    });
  }

  // Every page of path: the "list" entries of each page's envelope are appended to out's list;
  // out's paging fields are not filled. Failures through errorInterpreter(kind).
  template <class Env, class Item>
  Error getAllPagesInto(std::string_view path, const std::string& types, const QueryEntries& extra, Env& out,
                        vnapiv1::List<Item> Env::*list, std::string_view kind) const {
    VNBCKPaging paging;
    Error e = paging.getAllObjects(*this, path, types, extra, [&](const std::string& text) -> Error {
      Env page;
      if (Error de = vnapiv1::fromJsonText(text, page)) return de;
      auto& dst = out.*list;
      auto& src = page.*list;
      dst.markFilled();
      dst.insert(dst.end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
      return {};
    });
    return errorInterpreter(e, kind);
  }

  // Sets the query's `env` to the `env` setting ("default" when empty), replacing any value, and
  // logs "Environment used: '<value>'" at info level.
  void fillEnvInQueryParameters(QueryEntries& query) const;

  // "type": "standard" when no type is given, else the types joined by ",".
  static std::string typesText(const std::vector<std::string>& types);
  // {"filters": filter} when the filter is not empty.
  static QueryEntries filterQuery(const std::string& filter);

  // ---- Endpoints of the frame ----

  // GET /version, once per client: later calls copy the cached record.
  Error VNVersionGet(vnapiv1::VNVersion& out);
  // GET /config.
  Error VNConfigGet(vnapiv1::VNAPIConfig& out);
  // GET /architectures, once per client: later calls append the cached list.
  Error VNArchGet(vnapiv1::List<vnapiv1::VNArch>& out);
  // GET /applications/services.
  Error VNServicesGet(VNBCKServices& out);
  // Every page of /roles (query "object_type" when given), appended to out's roles.
  Error GetPossibleRolesForObject(const std::string& objectType, vnapiv1::VNRoles& out);
  // Whether the factory's version is at least minVersion. A factory in debug mode (version
  // holding "?.?.?") supports everything (with a warning); when the answer is no, warning is
  // logged at warning level. Both logs only when a logger is given.
  Result<bool> IsFeatureSupportedByBCK(const std::string& minVersion, const std::string& warning, log::Logger* logger);
  // GETs path into a file of dir: the name of the reply's Content-Disposition "filename" (its
  // last path element; "", "." and ".." give defaultName), else defaultName. The body is
  // streamed to a temporary file of dir, with no overall time limit, which replaces the target
  // only when the whole body of a 200 reply arrived. Returns the path written.
  Result<std::string> backendFileDownload(const std::string& path, const std::string& dir,
                                          const std::string& defaultName);

 protected:
  log::Logger* logger() const { return CustomWriter ? CustomWriter->Log : nullptr; }

 private:
  mutable std::mutex cacheMu_;
  vnapiv1::VNVersion versionCache_;
  vnapiv1::List<vnapiv1::VNArch> archCache_;
};

// The "filename" parameter of a Content-Disposition value read as a media type with
// parameters (RFC 2183/2231 forms, quoted strings, "filename*" in UTF-8 percent-encoding);
// empty when there is none. A malformed value is an error ("mime: ...").
Result<std::string> contentDispositionFileName(std::string_view value);

// The %v form of a decoded JSON reply: objects as "map[k:v ...]" with sorted keys, lists as
// "[a b]", texts as they are, null as "<nil>".
std::string goValueText(const ojson& v);

}  // namespace vn::bckapi
