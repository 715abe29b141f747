/*
 * Turns each board-model, board and deployment operation into an HTTP request through call, or
 * into a run of page requests through allPages. Identifiers placed in a path here pass through seg
 * first, and records become JSON bodies through bodyOrNull or jsonBody. Errors go back to the
 * caller as they come. Nothing is remembered between calls, so the methods need no particular
 * order. The member operations build no request themselves: they hand the model and a path
 * template to the generic methods of VNBCKMembers.
 */
#include "vnxxxapi/bckapi/bck_boards.h"

#include "vnxxxapi/bckapi/bck_endpoint.h"

namespace vn::bckapi {

using namespace vnapiv1;
using fmt::format;

// ---- Board models --------------------------------------------------------------------------

Error VNBCKBoards::VNBoardModelsList(List<VNModelBoard>& out, const std::string& filters) {
  // The member pointer picks the list out of each page record, which is why out is a bare list
  // here and a whole page record in VNBoardModelsListByPage.
  return allPages(*this, "/model-boards", "", filterQuery(filters), out, &VNModelBoards::ModelBoards, kind::boardModel);
}

Error VNBCKBoards::VNBoardModelsListByPage(VNModelBoards& out, int page, int perPage, const std::string& filters) {
  return call("GET", "/model-boards", {}, into(&out), kind::boardModel, pageQuery(page, perPage, filterQuery(filters)));
}

Error VNBCKBoards::BoardModelGet(const std::string& model, VNModelBoard& out, const vnhttp::Options& more) {
  return call("GET", format("/model-boards/{}", seg(model)), {}, into(&out), kind::boardModel, {}, more);
}

Error VNBCKBoards::BoardModelCreate(const VNModelBoard* model, VNModelBoard* out) {
  return call("POST", "/model-boards", bodyOrNull(model), into(out), kind::boardModel);
}

Error VNBCKBoards::BoardModelDelete(VNModelBoard* out, const UUID& model) {
  return call("DELETE", format("/model-boards/{}", seg(model)), {}, into(out), kind::boardModel);
}

// ---- Boards --------------------------------------------------------------------------------

Error VNBCKBoards::VNBoardsGet(List<VNBoard>& out, const std::string& filters) {
  return allPages(*this, "/boards", "", filterQuery(filters), out, &VNBoards::Boards, kind::board);
}

Error VNBCKBoards::VNBoardsListByPage(VNBoards& out, int page, int perPage, const std::string& filters) {
  return call("GET", "/boards", {}, into(&out), kind::board, pageQuery(page, perPage, filterQuery(filters)));
}

Error VNBCKBoards::BoardGet(const std::string& board, VNBoardFull& out, const vnhttp::Options& more) {
  return call("GET", format("/boards/{}", seg(board)), {}, into(&out), kind::board, {}, more);
}

// The model appears only in the path; the records are not compared with it. The vector is wrapped
// in a List so that it is encoded as one, even for a single board.
Error VNBCKBoards::BoardCreate(const std::vector<VNBoardFull>& boards, VNBoardsFull* out, const UUID& model) {
  return call("POST", format("/model-boards/{}/boards", seg(model)), jsonBody(List<VNBoardFull>(boards)), into(out),
              kind::board);
}

Error VNBCKBoards::BoardDelete(VNBoardsFull* out, const UUID& board) {
  return call("DELETE", format("/boards/{}", seg(board)), {}, into(out), kind::board);
}

Error VNBCKBoards::BoardUpdate(const VNBoardFull* board, VNBoardFull* out, const UUID& boardID) {
  return call("PUT", format("/boards/{}", seg(boardID)), bodyOrNull(board), into(out), kind::board);
}

// ---- Deployments ---------------------------------------------------------------------------

namespace {
// Shared by both listing methods so that they address the same collection: "" gives
// "/deployments", "r1" gives "/release-projects/r1/deployments".
std::string deploymentsPath(const std::string& release) {
  return release.empty() ? "/deployments" : format("/release-projects/{}/deployments", seg(release));
}
}  // namespace

Error VNBCKBoards::ListDeployments(VNDeployments& out, const std::string& release) {
  if (Error e = allPages(*this, deploymentsPath(release), "", {}, out.Deployments, &VNDeployments::Deployments,
                         kind::deployment))
    return e;
  // Must wait for the last page, since sorting page by page would not order the whole. Entries the
  // caller already had in the list are sorted in with the new ones.
  sortList(out.Deployments, _DplByLabel{});
  return {};
}

// Keeps the order of the reply, so page 1 need not match the start of what ListDeployments
// returns.
Error VNBCKBoards::ListDeploymentsByPage(VNDeployments& out, const std::string& release, int page, int perPage) {
  return call("GET", deploymentsPath(release), {}, into(&out), kind::deployment, pageQuery(page, perPage));
}

Error VNBCKBoards::GetDeployment(const std::string& deployment, VNDeploymentFull& out) {
  return call("GET", format("/deployments/{}", seg(deployment)), {}, into(&out), kind::deployment);
}

// ---- Members of board models ---------------------------------------------------------------

Error VNBCKBoards::BoardModelMembersListByPage(VNAllMembers& out, int page, int perPage, const UUID& model) {
  return GenericMembersListByPage(model, kBoardModelMembersTmpl, out, page, perPage);
}
Error VNBCKBoards::BoardModelMembersGetAll(VNAllMembers& out, const UUID& model) {
  return GenericMembersGetAll(model, kBoardModelMembersTmpl, false, "", out);
}
// Same generic call as BoardModelMembersGetAll, but with the flag set to true and the search text
// passed on.
Error VNBCKBoards::BoardModelMembersToInvite(const std::string& search, VNAllMembers& out, const UUID& model) {
  return GenericMembersGetAll(model, kBoardModelMembersTmpl, true, search, out);
}
Error VNBCKBoards::BoardModelMembersPut(const std::vector<VNMember>& members, VNMembers* out, const UUID& model) {
  return GenericMembersPut(model, kBoardModelMembersTmpl, members, out);
}
// Uses its own path template, unlike the other member methods, and names no member: only the model
// is passed.
Error VNBCKBoards::BoardModelMembersBye(const UUID& model) {
  return GenericMembersBye(model, kBoardModelMembersByeTmpl);
}

}  // namespace vn::bckapi
