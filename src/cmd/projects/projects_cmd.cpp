// The `projects` command tree. The commands whose handlers are not built yet are left out; the
// groups below `projects` are there, and print their help.
#include "cmd/accounts/members.h"
#include "cmd/kit.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"

namespace vn::cmd {

namespace {

void initPrjSecretsCmd(cli::Command& secrets) {
  add(secrets, {.use = "list <project-ID>",
                .aliases = {"ls"},
                .shortHelp = "List the project secrets",
                .run = listProjectSecrets,
                .needs = need::completeArgs,
                .completeArgs = getListStandardPrjsAsTab});
  auto& addCmd = add(secrets, {.use = "add <project-ID> <secret-name> (-v|--value) <secret-value>",
                               .shortHelp = "Add a new secret in the project environment",
                               .run = addProjectSecret,
                               .needs = need::completeArgs,
                               .completeArgs = getStdProjectsOrSecretsAsTab});
  addCmd.flags().String("value", "v", "", "[Mandatory] Value assigned to the newly created secret");
  requireFlag(addCmd, "value");
  add(secrets, {.use = "delete <project-ID> <secret-name>",
                .aliases = {"del"},
                .shortHelp = "Delete the given secret from the project environment",
                .run = deleteProjectSecrets,
                .needs = need::completeArgs,
                .completeArgs = getStdProjectsOrSecretsAsTab});
}

void initPrjEnvsCmd(cli::Command& envs) {
  addVerbose(add(envs, {.use = "list <project-ID>",
                        .aliases = {"ls"},
                        .shortHelp = "List the project environments",
                        .run = listProjectEnvs,
                        .needs = need::completeArgs,
                        .completeArgs = getListStandardPrjsAsTab}));
  addVerbose(add(envs, {.use = "get <project-ID> <env-name>",
                        .shortHelp = "Get the properties of a project environment",
                        .run = getProjectEnv,
                        .needs = need::completeArgs,
                        .completeArgs = getProjectsOrEnvsAsTab}));
  auto& addCmd = add(envs, {.use = "add <project-ID> <env-name>",
                            .shortHelp = "Add a new environment in the project",
                            .run = addProjectEnv,
                            .needs = need::completeArgs,
                            .completeArgs = getListStandardPrjsAsTab});
  addCmd.flags().String("description", "d", "", "[Optional] Environment description");

  auto& upd = add(envs, {.use = "update <project-ID> <env-name>",
                         .shortHelp = "Update environment settings in the project",
                         .run = updateProjectEnv,
                         .needs = need::completeArgs | need::events,
                         .preRun = initEventProject,
                         .completeArgs = getProjectsOrEnvsAsTab});
  upd.flags().String("description", "d", kKeepCurrentValue, "[Optional] Environment description");
  upd.flags().String("unprotected", "u", kKeepCurrentValue,
                     "[Optional] Set to 'true' if the environment needs to be unprotected");
  upd.flags().String("name", "n", kKeepCurrentValue, "[Optional] Environment name");
  upd.flags().Bool("force", "f", false,
                   "When set, vn-cli does not ask for confirmation before un-protecting the project's environment");

  addForce(add(envs, {.use = "delete <project-ID> <env-name>",
                      .aliases = {"del"},
                      .shortHelp = "Delete the given environment from the project",
                      .run = delProjectEnv,
                      .needs = need::completeArgs | need::events,
                      .preRun = initEventProject,
                      .completeArgs = getProjectsOrEnvsAsTab}));
}

}  // namespace

void initPrjCmd(cli::Command& root) {
  auto& prj = add(root, {.use = "projects", .aliases = {"prj"}, .shortHelp = "Projects commands group"});

  auto& list = add(prj, {.use = "list",
                         .aliases = {"ls"},
                         .shortHelp = "List the projects from the Velnora infrastructure",
                         .run = listProjects});
  addVerbose(list);
  list.flags().Bool("bookmarked", "b", false, "Display only the bookmarked projects");
  list.flags().StringSlice("type", "", {"standard"}, "Specify the type of projects to display");
  completeFlag(list, "type", getListTypeAsTab);

  auto& get = add(prj, {.use = "get <project-ID>",
                        .shortHelp = "Get the properties of a project",
                        .run = getProject,
                        .needs = need::completeArgs,
                        .completeArgs = getFullListPrjsAsTab});
  addVerbose(get);
  get.flags().Bool("repository", "r", false, "Request to display the repository file for the given project");
  get.flags().Bool("roles", "", false, "Request to display the list of available roles for the given project");

  auto& del = add(prj, {.use = "delete <project-ID>",
                        .aliases = {"del"},
                        .shortHelp = "Delete a project",
                        .run = deleteProject,
                        .needs = need::completeArgs | need::events,
                        .preRun = initEventProject,
                        .completeArgs = getListPrjsAsTab});
  addForce(del);

  auto& bmark = add(prj, {.use = "bookmark <project-ID>",
                          .aliases = {"bmark"},
                          .shortHelp = "Bookmark a project",
                          .run = bookmarkProject,
                          .needs = need::completeArgs | need::events,
                          .preRun = initEventProject,
                          .completeArgs = getFullListPrjsAsTab});
  bmark.flags().Bool("reset", "r", false, "Delete the project's bookmark");

  add(prj, {.use = "build",
            .aliases = {"bld"},
            .shortHelp = "Group of subcommands to build a project objects (apps, images or all)"});
  initPrjMembersCmd(add(prj, {.use = "members", .shortHelp = "Members sub-commands group"}));
  add(prj, {.use = "export", .shortHelp = "Projects export sub-commands group"});
  add(prj, {.use = "import", .shortHelp = "Projects import sub-commands group"});
  add(prj, {.use = "builds", .shortHelp = "Group of subcommands relative to \"builds\" of a project"});
  add(prj, {.use = "tests", .shortHelp = "Group of subcommands relative to \"tests\" of a project"});
  initPrjSecretsCmd(add(prj, {.use = "secrets", .shortHelp = "Subcommands group relative to projects secrets"}));
  initPrjEnvsCmd(add(
      prj,
      {.use = "environments", .aliases = {"env"}, .shortHelp = "Subcommands group relative to projects environments"}));
  add(prj, {.use = "packages", .aliases = {"pkgs"}, .shortHelp = "Subcommands group relative to project packages"});
}

}  // namespace vn::cmd
