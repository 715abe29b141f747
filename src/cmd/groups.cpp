#include "cmd/connections/connections.h"
#include "cmd/internal.h"
#include "cmd/local/local_cmd.h"
#include "cmd/local/zorvik.h"
#include "cmd/misc/misc.h"
#include "cmd/root.h"

namespace vn::cmd {

void attachGroups(cli::Command& root) {
  // Fixed order; each group's builder reads state().isAdminOnAnyFactory while it builds.
  initCompCmd(root);
  initMiscCmd(root);
  initLocalNewCmd(root);
  initZorvikCmd(root);
  initConnectionsCmd(root);
}

}  // namespace vn::cmd
