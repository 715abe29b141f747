#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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
#include "cmd/releases/releases.h"
#include "cmd/root.h"

namespace vn::cmd {

namespace {

using Init = void (*)(cli::Command&);

// A group of the root: what builds it, and the words that name it on the command line (the
// names and aliases of the root commands it adds). `whole`: it walks the whole tree itself;
// `with`: another group its commands run (built along with it).
struct Group {
  Init init;
  std::vector<std::string_view> words;
  bool whole = false;
  Init with = nullptr;
};

// In the root's fixed order; the builders that show administrators more ask isAdminOnAnyFactory().
const std::vector<Group>& groups() {
  static const std::vector<Group> all = {
      {initAppCmd, {"applications", "apps", "serious"}},
      {initCompCmd, {"completion"}, true},
      {initMiscCmd, {"misc"}},
      {initDistributionsCmd, {"distributions", "distros"}, false, initPrjCmd},  // runs `projects update`
      {initPrjCmd, {"projects", "prj"}},
      {initRelPrjCmd, {"project-releases"}},
      {initTeamsCmd, {"teams"}},
      {initUsersCmd, {"users"}},
      {initLocalNewCmd, {"local"}},
      {initZorvikCmd, {"zorvik"}},
      {initImagesCmd, {"images", "img"}},
      {initRelImgCmd, {"image-releases"}},
      {initBoardModelsCmd, {"board-models"}},
      {initBoardsCmd, {"boards"}},
      {initDeploymentsCmd, {"deployments"}},
      {initConnectionsCmd, {"connections"}},
      {initAutorebuildsCmd, {"autorebuilds"}},
      {initAdminCmd, {"admin"}},
  };
  return all;
}

// The group the first word of the command line names, or null: no word, a word that names no
// group, or a flag before it that only the parser can place (anything but the root's own
// persistent flags, given whole).
const Group* namedGroup(cli::Command& root, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--" || a.empty()) return nullptr;
    if (a[0] != '-') {
      for (const Group& g : groups())
        if (std::find(g.words.begin(), g.words.end(), a) != g.words.end()) return &g;
      return nullptr;
    }
    const cli::Flag* f = nullptr;
    bool valueAttached = false;
    if (a.size() > 2 && a[1] == '-') {
      std::string name = a.substr(2);
      if (auto eq = name.find('='); eq != std::string::npos) {
        name.resize(eq);
        valueAttached = true;
      }
      f = root.persistentFlags().lookup(name);
    } else if (a.size() == 2) {
      f = root.persistentFlags().shorthandLookup(a[1]);
    }
    if (!f) return nullptr;
    if (!valueAttached && f->noOptDefVal.empty()) ++i;  // its value is the next word
  }
  return nullptr;
}

}  // namespace

void attachGroups(cli::Command& root) {
  for (const Group& g : groups()) g.init(root);
}

namespace {
// The root that attachGroupsFor left with only some of the groups (one process, one root).
cli::Command* partialRoot = nullptr;
}  // namespace

void attachAllGroups(cli::Command& root) {
  if (&root != partialRoot) return;  // whole already, or a tree of someone else's
  partialRoot = nullptr;
  std::vector<std::string> there;
  for (const cli::Command* c : root.sortedCommands()) there.push_back(c->name());
  for (const Group& g : groups())
    if (std::find(there.begin(), there.end(), g.words.front()) == there.end()) g.init(root);
}

void attachGroupsFor(cli::Command& root, const std::vector<std::string>& args) {
  const Group* g = namedGroup(root, args);
  if (!g || g->whole) {
    if (partialRoot == &root) partialRoot = nullptr;
    attachGroups(root);
    return;
  }
  // In the fixed order, as the whole tree would have them.
  partialRoot = &root;
  for (const Group& each : groups())
    if (&each == g || (g->with && each.init == g->with)) each.init(root);
}

std::vector<std::vector<std::string>> groupWordsForTests(std::vector<void (*)(cli::Command&)>* inits) {
  std::vector<std::vector<std::string>> out;
  for (const Group& g : groups()) {
    out.emplace_back(g.words.begin(), g.words.end());
    if (inits) inits->push_back(g.init);
  }
  return out;
}

}  // namespace vn::cmd
