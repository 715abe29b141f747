// The `projects` command tree. The commands whose handlers are not built yet are left out; the
// groups below `projects` are there, and print their help.
#include "cmd/accounts/members.h"
#include "cmd/kit.h"
#include "cmd/projects/projects.h"

namespace vn::cmd {

void initPrjCmd(cli::Command& root) {
  auto& prj = add(root, {.use = "projects", .aliases = {"prj"}, .shortHelp = "Projects commands group"});

  auto& list = add(prj, {.use = "list",
                         .aliases = {"ls"},
                         .shortHelp = "List the projects from the Velnora infrastructure",
                         .run = listProjects});
  addVerbose(list);
  list.flags().Bool("bookmarked", "b", false, "Display only the bookmarked projects");
  list.flags().StringSlice("type", "", {"standard"}, "Specify the type of projects to display");

  auto& get = add(prj, {.use = "get <project-ID>",
                        .shortHelp = "Get the properties of a project",
                        .run = getProject,
                        .needs = need::completeArgs});
  addVerbose(get);
  get.flags().Bool("repository", "r", false, "Request to display the repository file for the given project");
  get.flags().Bool("roles", "", false, "Request to display the list of available roles for the given project");

  auto& del = add(prj, {.use = "delete <project-ID>",
                        .aliases = {"del"},
                        .shortHelp = "Delete a project",
                        .run = deleteProject,
                        .needs = need::completeArgs | need::events,
                        .preRun = initEventProject});
  addForce(del);

  auto& bmark = add(prj, {.use = "bookmark <project-ID>",
                          .aliases = {"bmark"},
                          .shortHelp = "Bookmark a project",
                          .run = bookmarkProject,
                          .needs = need::completeArgs | need::events,
                          .preRun = initEventProject});
  bmark.flags().Bool("reset", "r", false, "Delete the project's bookmark");

  add(prj, {.use = "build",
            .aliases = {"bld"},
            .shortHelp = "Group of subcommands to build a project objects (apps, images or all)"});
  initPrjMembersCmd(add(prj, {.use = "members", .shortHelp = "Members sub-commands group"}));
  add(prj, {.use = "export", .shortHelp = "Projects export sub-commands group"});
  add(prj, {.use = "import", .shortHelp = "Projects import sub-commands group"});
  add(prj, {.use = "builds", .shortHelp = "Group of subcommands relative to \"builds\" of a project"});
  add(prj, {.use = "tests", .shortHelp = "Group of subcommands relative to \"tests\" of a project"});
  add(prj, {.use = "secrets", .shortHelp = "Subcommands group relative to projects secrets"});
  add(prj,
      {.use = "environments", .aliases = {"env"}, .shortHelp = "Subcommands group relative to projects environments"});
  add(prj, {.use = "packages", .aliases = {"pkgs"}, .shortHelp = "Subcommands group relative to project packages"});
}

}  // namespace vn::cmd
