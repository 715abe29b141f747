// Completion providers of the projects family. The shell asked for candidates: every failure
// answers an empty list, and the directive always keeps the shell from proposing file names.
#include <string_view>

#include "cmd/accounts/members.h"
#include "cmd/admin/admin.h"
#include "cmd/misc/misc.h"
#include "cmd/projects/projects.h"
#include "vnxxxapi/bckapi/bck_init.h"
#include "vnxxxapi/bckapi/bck_members.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The starting point of the providers below: no candidates, and the directive already set. An
// early `return out` after a failure is therefore a complete answer; a provider starting from a
// default Completions would lose the directive.
cli::Completions none() {
  cli::Completions out;
  out.directive = cli::CompNoFileComp;
  return out;
}

// The candidates of a provider that needs the project named first, with its UUID; nothing when
// the factory cannot be reached or the project is not found.
template <class F>
cli::Completions fromFirstProject(const std::vector<std::string>& args, F fill) {
  cli::Completions out = none();
  auto project = genericGetPrjFromArgs(args, false);
  if (!project) return out;
  auto api = factoryAPI();
  if (!api) return out;
  // `fill` writes to a separate list, moved into the result only on success. If it fails after
  // adding some names, those are dropped and the answer stays empty.
  std::vector<std::string> got;
  if (Error e = fill(**api, *project, got)) return out;
  out.values = std::move(got);
  return out;
}

// `toInvite` and `search` go straight to the factory request: (true, typed text) when inviting,
// (false, "") for existing members. The lambda holds them by reference, which works because
// fromFirstProject calls it before returning.
cli::Completions members(const std::vector<std::string>& args, bool toInvite, const std::string& search) {
  return fromFirstProject(args, [&](bckapi::VNBCKAPI& f, const VNProjectFull& p, std::vector<std::string>& got) {
    VNAllMembers all;
    if (Error e = f.GenericMembersGetAll(p.ID, bckapi::kProjectMembersTmpl, toInvite, search, all)) return e;
    for (const auto& m : all.Data) got.push_back(m.Pseudo);
    return Error();
  });
}

}  // namespace

cli::Completions mainGetListPrjsAsTab(const std::vector<std::string>& types, const std::string& toComplete) {
  cli::Completions out = none();
  auto api = factoryAPI();
  if (!api) return out;
  VNProjects all;
  // The factory does the filtering: typing "ker" sends "slug~=ker*", and an empty text sends
  // "slug~=*".
  if (Error e = (*api)->ProjectsListGetOfTypes(all, types, fmt::format("slug~={}*", toComplete))) return out;
  for (const auto& p : all.Projects) out.values.push_back(p.Slug);
  return out;
}

cli::Completions getListPrjsAsTab(cli::Command&, const std::vector<std::string>&, const std::string& toComplete) {
  std::vector<std::string> types{VNProjectTypeStandard};
  // Two tests in one: whether the question got an answer, then the answer itself. When the check
  // fails the user is treated as a non-administrator and still gets the standard projects.
  auto admin = isUserAdminOnCurrentStack();
  if (admin && *admin) types.push_back(VNProjectTypeExternal);
  return mainGetListPrjsAsTab(types, toComplete);
}

cli::Completions getFullListPrjsAsTab(cli::Command&, const std::vector<std::string>&, const std::string& toComplete) {
  return mainGetListPrjsAsTab({VNProjectTypeStandard, VNProjectTypeExternal}, toComplete);
}

cli::Completions getListExtPrjsAsTab(cli::Command&, const std::vector<std::string>&, const std::string& toComplete) {
  return mainGetListPrjsAsTab({VNProjectTypeExternal}, toComplete);
}

cli::Completions getListStandardPrjsAsTab(cli::Command&, const std::vector<std::string>&,
                                          const std::string& toComplete) {
  return mainGetListPrjsAsTab({VNProjectTypeStandard}, toComplete);
}

cli::Completions getListReleasedPrjsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  cli::Completions out = none();
  auto api = factoryAPI();
  if (!api) return out;
  VNReleaseProjects all;
  // The filter is empty and the typed text is ignored, so the whole list of released projects
  // comes back.
  if (Error e = (*api)->ListReleasedProject(all, "")) return out;
  for (const auto& r : all.ReleaseProjects) out.values.push_back(r.Slug);
  return out;
}

cli::Completions getPrjsAndRelPrjsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& toComplete) {
  // Each list stands alone: a failing one leaves the other's candidates.
  cli::Completions out = getFullListPrjsAsTab(c, args, toComplete);
  cli::Completions released = getListReleasedPrjsAsTab(c, args, toComplete);
  // Appended as they come, without sorting or removing duplicates: a slug present in both lists is
  // proposed twice. The directive is the one of the first list.
  out.values.insert(out.values.end(), released.values.begin(), released.values.end());
  return out;
}

cli::Completions getListArchAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  cli::Completions out = none();
  auto arches = getTabOfArchitectures();
  if (arches) out.values = std::move(*arches);
  return out;
}

cli::Completions getListDistAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  cli::Completions out = none();
  auto api = factoryAPI();
  if (!api) return out;
  bckapi::VNCliDistributions all;
  if (Error e = (*api)->VNDistrosGet(all)) return out;
  for (const auto& d : all.Distros) out.values.push_back(d.Slug);
  return out;
}

cli::Completions getProjectsOrUsersToInviteAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                 const std::string& toComplete) {
  // With no argument yet, the project itself is being completed. From the second position on, the
  // first argument names the project and the typed text becomes the search for users.
  if (args.empty()) return getListPrjsAsTab(c, args, toComplete);
  return members(args, true, toComplete);
}

cli::Completions getProjectsOrMembersAsTab(cli::Command& c, const std::vector<std::string>& args,
                                           const std::string& toComplete) {
  if (args.empty()) return getListPrjsAsTab(c, args, toComplete);
  // The search is empty, so the typed text plays no part once the project is given; it matters
  // only while completing the project.
  return members(args, false, "");
}

cli::Completions getListRoleAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return getObjectRolesAsTab(VNCliObjProject);
}

cli::Completions getListTypeAsTab(cli::Command& c, const std::vector<std::string>&, const std::string&) {
  cli::Completions out = none();
  out.values = {VNProjectTypeExternal, VNProjectTypeStandard};
  // The extra types depend on the group the command sits in. For `projects list --type` the
  // parent's `use` is "projects", which gives external, standard and distro. A command without a
  // parent yields an empty string, matches no prefix and keeps the two common types.
  const std::string use = c.parent() ? c.parent()->use : std::string();
  // rfind with position 0 can match only at the very start, so this is a prefix test: a `use` such
  // as "images <x>" still counts as images.
  auto startsWith = [&](std::string_view p) { return use.rfind(p, 0) == 0; };
  if (startsWith("projects") || startsWith("applications")) out.values.push_back("distro");
  if (startsWith("images")) out.values.push_back("tamrisk");
  return out;
}

cli::Completions getAppsListFromPrjAsTab(cli::Command&, const std::vector<std::string>& args, const std::string&) {
  return fromFirstProject(args, [](bckapi::VNBCKAPI& f, const VNProjectFull& p, std::vector<std::string>& got) {
    VNApplications apps;
    // The request goes by the project's ID, with no type list and no filter, and the slugs are
    // what gets proposed. An error returned here makes fromFirstProject answer with an empty list.
    if (Error e = f.ApplicationsListGetOfTypes(apps, p.ID.toString(), {}, "")) return e;
    for (const auto& a : apps.Apps) got.push_back(a.Slug);
    return Error();
  });
}

cli::Completions getImagesListFromPrjAsTab(cli::Command&, const std::vector<std::string>& args, const std::string&) {
  // Same path as for the applications: the project comes from the arguments, not from the flag
  // being completed, so it has to be typed before --images for candidates to appear.
  return fromFirstProject(args, [](bckapi::VNBCKAPI& f, const VNProjectFull& p, std::vector<std::string>& got) {
    VNImages images;
    if (Error e = f.ImagesListGetOfTypes(images, p.ID.toString(), {}, "")) return e;
    for (const auto& i : images.Images) got.push_back(i.Slug);
    return Error();
  });
}

}  // namespace vn::cmd
