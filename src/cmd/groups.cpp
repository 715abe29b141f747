#include "cmd/accounts/teams.h"
#include "cmd/accounts/users.h"
#include "cmd/admin/admin.h"
#include "cmd/applications/applications.h"
#include "cmd/boards/boards.h"
#include "cmd/builds/builds.h"
#include "cmd/connections/connections.h"
#include "cmd/distributions/distributions.h"
#include "cmd/images/images.h"
#include "cmd/internal.h"
#include "cmd/local/local_cmd.h"
#include "cmd/local/zorvik.h"
#include "cmd/misc/misc.h"
#include "cmd/projects/projects.h"
#include "cmd/root.h"

namespace vn::cmd {

void attachGroups(cli::Command& root) {
  // Fixed order; each group's builder reads state().isAdminOnAnyFactory while it builds.
  initAppCmd(root);
  initCompCmd(root);
  initMiscCmd(root);
  initDistributionsCmd(root);
  initPrjCmd(root);
  initTeamsCmd(root);
  initUsersCmd(root);
  initLocalNewCmd(root);
  initZorvikCmd(root);
  initImagesCmd(root);
  initBoardModelsCmd(root);
  initBoardsCmd(root);
  initConnectionsCmd(root);
  initAutorebuildsCmd(root);
  initAdminCmd(root);
}

}  // namespace vn::cmd
