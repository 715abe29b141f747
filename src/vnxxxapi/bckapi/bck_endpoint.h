// What the endpoint areas (bck_projects, bck_members, bck_applications, bck_images, bck_builds,
// bck_boards) state their methods with, on top of the frame of bck_common.h: the object kinds
// handed to errorInterpreter, path segments made from caller input, page queries, the
// all-pages loop into any list, and raw replies. With these a method reads as one row of a
// table: path, query, records, kind.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"
#include "core/uuid.h"
#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_common.h"

namespace vn::bckapi {

// Object kinds of errorInterpreter (an empty kind lets a 403 keep the HTTP client's text).
namespace kind {
inline constexpr std::string_view none{};
inline constexpr std::string_view project = "project";
inline constexpr std::string_view application = "application";
inline constexpr std::string_view applicationImage = "application/image";
inline constexpr std::string_view image = "image";
inline constexpr std::string_view releaseProject = "release-project";
inline constexpr std::string_view releaseImage = "release-image";
inline constexpr std::string_view build = "build";
inline constexpr std::string_view test = "test";
inline constexpr std::string_view audit = "audit";
inline constexpr std::string_view deployment = "deployment";
inline constexpr std::string_view board = "board";
inline constexpr std::string_view boardModel = "board-model";
inline constexpr std::string_view team = "team";
inline constexpr std::string_view user = "user";
}  // namespace kind

// One path segment made from caller input (an identifier as typed, a slug, a name): every byte
// outside the unreserved set is percent-encoded, so that "/", "?", "#", "%" or blanks in the
// input cannot change which endpoint is reached; "." and ".." are encoded too, because the
// transport would otherwise fold them away with the segment before.
std::string seg(std::string_view text);
// A UUID in its canonical 36-character text (nothing to encode).
inline std::string seg(const UUID& id) { return id.toString(); }

// A path template holding one "%s" (the membership templates) with the UUID put in.
std::string fillTemplate(std::string_view tmpl, const UUID& id);

// {"page": page, "per_page": perPage} in decimal text, with more entries added.
QueryEntries pageQuery(std::int64_t page, std::int64_t perPage, QueryEntries more = {});

// Refuses a missing record to send, before any request, naming its base record:
// "the vnapiv1.<Type> pointer needs to be different than nil".
template <class T>
Error needRecord(const T* rec, std::string_view baseType) {
  return rec ? Error() : nilRecordError(baseType);
}

// A record sent as the body, or JSON null when there is none.
template <class T>
vnhttp::JsonBody bodyOrNull(const T* rec) {
  return rec ? VNBCKBase::jsonBody(*rec) : vnhttp::JsonBody(ojson());
}

// Every page of path (the loop of VNBCKPaging::getAllObjects): each page is read as a fresh
// Env and the entries of its `list` are appended to `into`. A page that does not fit Env's
// types is used as far as it fits, as the factory's own lists are read elsewhere: a value of
// the wrong type leaves its field empty and is not an error. Failures go through
// errorInterpreter(kind); the entries of the pages fetched before a failure stay in `into`.
template <class Env, class Item>
Error allPages(const VNBCKBase& api, std::string_view path, const std::string& types, const QueryEntries& extra,
               vnapiv1::List<Item>& into, vnapiv1::List<Item> Env::*list, std::string_view kindWord) {
  VNBCKPaging paging;
  into.markFilled();
  Error e = paging.getAllObjects(api, path, types, extra, [&](const std::string& text) -> Error {
    Env page;
    (void)vnapiv1::fromJsonText(text, page);  // what fits is used; a mismatch is not a failure
    auto& src = page.*list;
    into.insert(into.end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
    return {};
  });
  return api.errorInterpreter(e, kindWord);
}

// A page cut from a test list kept by the client: the entries at positions (page - 1) *
// perPage to page * perPage - 1, with page, per_page, reverse false and total_entries the size
// of the whole list.
vnapiv1::VNTests pageOfTests(const vnapiv1::List<vnapiv1::VNTest>& all, int page, int perPage);

// Test lists kept for the run, one per project and object (an application, an image): the
// first page asked for an object fetches its list, later pages are cut from the kept list. A
// fetch that found the object without any test list (null) keeps nothing, so the next call
// fetches again; one that did not find the object keeps an empty list.
class KeptTestLists {
 public:
  using Fetch = std::function<Result<vnapiv1::List<vnapiv1::VNTest>>()>;
  Result<vnapiv1::VNTests> page(const std::string& project, const std::string& object, int page, int perPage,
                                const Fetch& fetch);

 private:
  std::map<std::pair<std::string, std::string>, vnapiv1::List<vnapiv1::VNTest>> kept_;
};

// GET path whose reply body is returned as it came (not decoded); failures go through
// errorInterpreter(kind).
Result<std::string> rawGet(const VNBCKBase& api, std::string_view path, const QueryEntries& query,
                           std::string_view kindWord);

}  // namespace vn::bckapi
