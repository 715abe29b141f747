// VNBCKAPI: the factory API client, one per run (the pre-run makes it, the connection builder
// gives it its HTTP client). It implements the API-client interface for the connection builder
// and carries the endpoint methods: those of the frame (VNBCKBase) and those of each area.
#pragma once

#include <memory>
#include <string>

#include "core/log.h"
#include "vnconnect/api_interface.h"
#include "vnxxxapi/bckapi/bck_applications.h"
#include "vnxxxapi/bckapi/bck_boards.h"
#include "vnxxxapi/bckapi/bck_builds.h"
#include "vnxxxapi/bckapi/bck_common.h"
#include "vnxxxapi/bckapi/bck_images.h"
#include "vnxxxapi/bckapi/bck_members.h"
#include "vnxxxapi/bckapi/bck_projects.h"

namespace vn::bckapi {

// An area of endpoints joins the client by deriving virtually from VNBCKBase in its own header
// (bck_projects.h, bck_applications.h ...) and being added to the bases below.
class VNBCKAPI final : public vnconnect::VNCLIAPIInterface,
                       public virtual VNBCKBase,
                       public virtual VNBCKProjects,
                       public virtual VNBCKMembers,
                       public virtual VNBCKApplications,
                       public virtual VNBCKImages,
                       public virtual VNBCKBuilds,
                       public virtual VNBCKBoards {
 public:
  // Authorization "Bearer <token>".
  void FillAuthorizationFields(const std::string& token, vnhttp::HTTPClientConfig& conf) override;
  std::string GetCookieKey() const override { return "vn-sid"; }
  std::shared_ptr<vnhttp::HTTPClient> GetHTTPClient() const override { return HTTPCli; }
  // The CustomAPIWriter: lines reach the program logger at debug level.
  vnhttp::LogWriter GetIOWriter() const override;
  std::string GetLogPrefix() const override { return "[VNSERVER] "; }
  log::Logger* GetLogger() const override { return logger(); }
  std::string GetURLPrefix() const override { return "/api/v1"; }
  // "Version: %s, Git Tag: %s" of the (cached) version record.
  Result<std::string> GetVersion() override;
  // GET /config, its content dropped.
  Error InitiateAuthentication() override;
  // POST /events/register {"name": name, "filter": ""}; a reply whose "status" is not "OK"
  // fails with "Registration failed with error %v" and the reply.
  Error RegisterToEvent(const std::string& name) override;
  void SetHTTPClient(std::shared_ptr<vnhttp::HTTPClient> client) override { HTTPCli = std::move(client); }
  // POST /events/unregister {"name": name, "id": 0}; same reply rule.
  Error UnregisterFromEvent(const std::string& name) override;
};

// A client whose log writer passes lines to logger; alias is the factory connection's, named in
// the advice of errorInterpreter.
std::shared_ptr<VNBCKAPI> NewVNBCKAPI(log::Logger* logger, const std::string& alias);

}  // namespace vn::bckapi
