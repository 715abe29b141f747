// Board-model, board and deployment endpoints of the factory API client, with the membership
// wrappers of board models. None of them checks its input records: a missing record is sent
// as the JSON null value. Conventions: bck_projects.h.
#pragma once

#include <string>
#include <vector>

#include "vnapiv1/vnapiv1.h"
#include "vnxxxapi/bckapi/bck_common.h"
#include "vnxxxapi/bckapi/bck_members.h"

namespace vn::bckapi {

class VNBCKBoards : public virtual VNBCKMembers {
 public:
  // ---- Board models (kind "board-model") ----

  // Every page of /model-boards (filters when set), appended to out, not sorted.
  Error VNBoardModelsList(vnapiv1::List<vnapiv1::VNModelBoard>& out, const std::string& filters);
  Error VNBoardModelsListByPage(vnapiv1::VNModelBoards& out, int page, int perPage, const std::string& filters);
  // GET /model-boards/{model}; more passed on.
  Error BoardModelGet(const std::string& model, vnapiv1::VNModelBoard& out, const vnhttp::Options& more = {});
  Error BoardModelCreate(const vnapiv1::VNModelBoard* model, vnapiv1::VNModelBoard* out = nullptr);
  Error BoardModelDelete(vnapiv1::VNModelBoard* out, const UUID& model);

  // ---- Boards (kind "board") ----

  // Every page of /boards (filters when set), appended to out, not sorted.
  Error VNBoardsGet(vnapiv1::List<vnapiv1::VNBoard>& out, const std::string& filters);
  Error VNBoardsListByPage(vnapiv1::VNBoards& out, int page, int perPage, const std::string& filters);
  // GET /boards/{board}; more passed on.
  Error BoardGet(const std::string& board, vnapiv1::VNBoardFull& out, const vnhttp::Options& more = {});
  // POST /model-boards/{uuid}/boards with the boards as a JSON array (also of one board).
  Error BoardCreate(const std::vector<vnapiv1::VNBoardFull>& boards, vnapiv1::VNBoardsFull* out, const UUID& model);
  Error BoardDelete(vnapiv1::VNBoardsFull* out, const UUID& board);
  Error BoardUpdate(const vnapiv1::VNBoardFull* board, vnapiv1::VNBoardFull* out, const UUID& boardID);

  // ---- Deployments (kind "deployment") ----

  // Every page of /deployments, or /release-projects/{release}/deployments when release is
  // set, appended and sorted by creation time, oldest first.
  Error ListDeployments(vnapiv1::VNDeployments& out, const std::string& release);
  Error ListDeploymentsByPage(vnapiv1::VNDeployments& out, const std::string& release, int page, int perPage);
  Error GetDeployment(const std::string& deployment, vnapiv1::VNDeploymentFull& out);

  // ---- Members of board models (the generic methods with their templates) ----
  Error BoardModelMembersListByPage(vnapiv1::VNAllMembers& out, int page, int perPage, const UUID& model);
  Error BoardModelMembersGetAll(vnapiv1::VNAllMembers& out, const UUID& model);
  Error BoardModelMembersToInvite(const std::string& search, vnapiv1::VNAllMembers& out, const UUID& model);
  Error BoardModelMembersPut(const std::vector<vnapiv1::VNMember>& members, vnapiv1::VNMembers* out, const UUID& model);
  Error BoardModelMembersBye(const UUID& model);
};

}  // namespace vn::bckapi
