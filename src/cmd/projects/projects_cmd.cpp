// The `projects` command tree. The commands whose handlers are not built yet are left out; the
// groups below `projects` are there, and print their help.
#include "cmd/accounts/members.h"
#include "cmd/builds/builds.h"
#include "cmd/distributions/distributions.h"
#include "cmd/kit.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"

namespace vn::cmd {

namespace {

// The parents and the four choice lists of `add` and `update`, with their default.
void addProjectChoiceFlags(cli::Command& c, const std::vector<std::string>& def) {
  // `add` and `update` get the same five list flags and differ only in `def`: an empty list for
  // the first, the one-element list {kKeepCurrentValue} for the second. A flag added here lands on
  // both commands, so both handlers have to expect it.
  auto& f = c.flags();
  f.StringSlice("mandatory-arch", "", def,
                "Flag to use to specify a mandatory architecture, this flag can be used several times");
  f.StringSlice("optional-arch", "", def,
                "Flag to use to specify an optional architecture, this flag can be used several times");
  f.StringSlice("mandatory-distro", "", def,
                "Flag to use to specify a mandatory distribution, this flag can be used several times");
  f.StringSlice("optional-distro", "", def,
                "Flag to use to specify an optional distribution, this flag can be used several times");
  // The one flag of this group with a shorthand. The callers register more shorthands on the same
  // command afterwards (-n and -d in both, -a in `add`, -t in `update`), so a new one must not
  // collide with any of these.
  f.StringSlice("inherit", "i", def,
                "[Optional] Set a parent for the current project, this flag can be used several times");
  // The names are plain strings that must match the registrations above letter for letter. Both
  // providers ignore the text typed so far and return their whole list.
  for (const char* name : {"mandatory-arch", "optional-arch"}) completeFlag(c, name, getListArchAsTab);
  for (const char* name : {"mandatory-distro", "optional-distro"}) completeFlag(c, name, getListDistAsTab);
  // A parent may be an ordinary project or a released one, so this provider joins both lists.
  completeFlag(c, "inherit", getPrjsAndRelPrjsAsTab);
}

// Shared by `export start` and `export download`, so the name, the shorthand and the default
// directory stay the same whichever of the two stores the archive.
void addExportDirFlag(cli::Command& c) {
  c.flags().String("dir", "d", "./", "[Optional] Directory to use to store the archive of the exported project");
}

// No command of this group asks for need::events or sets a preRun. `list` takes a project alone
// and completes with the standard ones; `add` and `delete` take a project and then a secret name,
// hence their different provider.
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
  // The secret's value is a flag, not a third positional argument. Its default is the empty
  // string, which a handler could not tell from a value left out, so the flag is made mandatory
  // right after.
  addCmd.flags().String("value", "v", "", "[Mandatory] Value assigned to the newly created secret");
  requireFlag(addCmd, "value");
  add(secrets, {.use = "delete <project-ID> <secret-name>",
                .aliases = {"del"},
                .shortHelp = "Delete the given secret from the project environment",
                .run = deleteProjectSecrets,
                .needs = need::completeArgs,
                .completeArgs = getStdProjectsOrSecretsAsTab});
}

// The commands that only read go through addVerbose. `update` and `delete` pair need::events with
// initEventProject, a pairing that holds for all the commands declared in this file: where
// need::events is set there is a preRun, and nowhere else.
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
  // The environment name is new here, so there is no existing one to propose; the provider lists
  // projects, where `get`, `update` and `delete` use the one that also knows environments.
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
  // The default is kKeepCurrentValue, not the empty string used by `add`, because an empty
  // description is a legitimate new value: `-d ""` reaches the handler as an empty text, a missing
  // -d as the marker.
  upd.flags().String("description", "d", kKeepCurrentValue, "[Optional] Environment description");
  // A string and not a Bool, since there are three cases to tell apart: 'true', another value, and
  // not given at all. A Bool defaulting to false would turn every update that leaves the flag out
  // into a request about protection.
  upd.flags().String("unprotected", "u", kKeepCurrentValue,
                     "[Optional] Set to 'true' if the environment needs to be unprotected");
  upd.flags().String("name", "n", kKeepCurrentValue, "[Optional] Environment name");
  // Declared by hand so that its help can name the one confirmation it skips; `delete` below goes
  // through addForce instead.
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

// The three build commands come from one table and share the handler, the preRun and the project
// completion. Only the flags differ: `applications` has distribution, comment and apps; `images`
// has comment and images; `all` has the four of them. buildProject therefore cannot count on every
// flag being registered on the command it receives.
void initPrjBuildCmd(cli::Command& build) {
  struct Row {
    const char* use;
    std::vector<std::string> aliases;
    const char* shortHelp;
    const char* longHelp;
    // `apps` brings both the distribution and the apps flags, `images` brings the images flag
    // alone. They are not exclusive: the `all` row sets both.
    bool apps, images;
  };
  const Row rows[] = {
      {"applications <prj-ID>",
       {"apps"},
       "Start building the project's apps on the velnora factory",
       "Start building the project's apps on the velnora factory.\nThe applications to build and the distributions can "
       "be specified through the available options.",
       true,
       false},
      {"images <prj-ID>",
       {"imgs"},
       "Start building the project's images on the velnora factory",
       "Start building the project's images on the velnora factory.\nThe images to build can be specified through the "
       "'-i' option.",
       false,
       true},
      {"all <prj-ID>",
       {},
       "Start building all the project's objects on the velnora factory",
       "Start building all the project's objects on the velnora factory.\nFirst, the applications are built and then, "
       "the images.",
       true,
       true},
  };
  for (const auto& r : rows) {
    auto& c = add(build, {.use = r.use,
                          .aliases = r.aliases,
                          .shortHelp = r.shortHelp,
                          .longHelp = r.longHelp,
                          .run = buildProject,
                          .needs = need::completeArgs | need::events,
                          .preRun = initEventProjectAppImageBuild,
                          .completeArgs = getListPrjsAsTab});
    auto& f = c.flags();
    // Tested twice so that the flags are registered in the order distribution, comment, apps,
    // images. Merging the two blocks would move comment out of its place.
    if (r.apps) {
      f.StringSlice("distribution", "d", {},
                    "[Optional] Specify the distribution targeted by the build (can be set several times for several "
                    "distributions)");
      completeFlag(c, "distribution", getListDistAsTab);
    }
    f.String("comment", "c", "", "[Optional] Additional information to save with the build data");
    if (r.apps) {
      f.StringSlice("apps", "a", {},
                    "[Optional] Specify applications targeted by the build (can be set several times for several "
                    "applications)");
      // The candidates depend on the project already typed: after `build applications my-prj
      // --apps`, the provider resolves my-prj from the arguments and lists its applications. With
      // no project it can resolve, it proposes nothing.
      completeFlag(c, "apps", getAppsListFromPrjAsTab);
    }
    if (r.images) {
      f.StringSlice("images", "i", {},
                    "[Optional] Specify images targeted by the build (can be set several times for several images)");
      completeFlag(c, "images", getImagesListFromPrjAsTab);
    }
  }
}

}  // namespace

// Each add() hands back the new command, which then serves as the parent of further commands or as
// the place for flags. A command declared without `run` is a group.
void initPrjCmd(cli::Command& root) {
  // The text "projects" is more than help: getListTypeAsTab compares the start of the parent's
  // `use` with it to decide whether to propose the "distro" type. Renaming the group means
  // changing that test too.
  auto& prj = add(root, {.use = "projects", .aliases = {"prj"}, .shortHelp = "Projects commands group"});

  auto& list = add(prj, {.use = "list",
                         .aliases = {"ls"},
                         .shortHelp = "List the projects from the Velnora infrastructure",
                         .run = listProjects});
  addVerbose(list);
  list.flags().Bool("bookmarked", "b", false, "Display only the bookmarked projects");
  // Without the flag only the standard projects are requested. As the parent is `projects`,
  // completion proposes the external, standard and distro types.
  list.flags().StringSlice("type", "", {"standard"}, "Specify the type of projects to display");
  completeFlag(list, "type", getListTypeAsTab);

  // Completion offers standard and external projects to everybody here, while `update` and
  // `delete` use getListPrjsAsTab, which adds the external ones only for an administrator. The
  // provider only shapes what is proposed; it does not stop anyone from typing another name.
  auto& get = add(prj, {.use = "get <project-ID>",
                        .shortHelp = "Get the properties of a project",
                        .run = getProject,
                        .needs = need::completeArgs,
                        .completeArgs = getFullListPrjsAsTab});
  addVerbose(get);
  get.flags().Bool("repository", "r", false, "Request to display the repository file for the given project");
  get.flags().Bool("roles", "", false, "Request to display the list of available roles for the given project");

  // There is no positional argument, the name comes from --name, so this command asks for
  // need::completeFlags where its neighbours ask for need::completeArgs.
  auto& create = add(prj, {.use = "add",
                           .aliases = {"a"},
                           .shortHelp = "Create a new project",
                           .run = createProject,
                           .needs = need::completeFlags | need::events,
                           .preRun = initEventProject});
  // An empty default is enough on creation: there are no earlier values to preserve, so a list
  // left out and an empty list mean the same.
  addProjectChoiceFlags(create, {});
  create.flags().String("name", "n", "", "[Mandatory] Name of the project to create");
  requireFlag(create, "name");
  create.flags().String("alias", "a", "", "[Optional] Alias for the project name (must be unique)");
  // Bool() returns the flag it registered, so `hidden` is set on that flag alone. The option stays
  // registered while being marked as hidden.
  create.flags()
      .Bool("short-release-name", "", false, "[Optional] use short release name in final packages of this project")
      .hidden = true;
  create.flags().String("description", "d", "", "[Optional] Description of the project to create");
  // These three are Bool here but String in `update`: on creation a missing flag simply means
  // false. Each handler has to read them with the type its own command registered.
  create.flags().Bool("applications", "", false, "[Optional] Enable the support of application objects in project");
  create.flags().Bool("images", "", false, "[Optional] Enable the support of image objects in project");
  create.flags().Bool("containers", "", false, "[Optional] Enable the support of container objects in project");

  auto& update = add(prj, {.use = "update <project-ID>",
                           .aliases = {"upd"},
                           .shortHelp = "Update a project settings",
                           .longHelp = "Update a project settings, all the parameters not set in the command line will "
                                       "be retrieved from the current project and kept intact",
                           .run = updateProject,
                           .needs = need::completeArgs | need::events,
                           .preRun = initEventProject,
                           .completeArgs = getListPrjsAsTab});
  // The marker is wrapped in a list because these flags are lists. With the empty default of
  // `add`, an update that leaves out --inherit would look like one that asks for no parents.
  addProjectChoiceFlags(update, {kKeepCurrentValue});
  auto& uf = update.flags();
  uf.String("name", "n", kKeepCurrentValue, "[Mandatory] Name of the project to create");
  uf.String("description", "d", kKeepCurrentValue, "[Optional] Description of the project to create");
  // Same name as in `add` but a string, so that the marker can stand for a flag that was not
  // given. It is kept hidden in both commands.
  uf.String("short-release-name", "", kKeepCurrentValue,
            "[Optional] use short release name in final packages of this project")
      .hidden = true;
  // Works together with bld-type-apps below: with -t alone the new type is meant for all the
  // project's apps, with `-t <type> --bld-type-apps app1,app2` for those two only.
  uf.String("build-type", "t", kKeepCurrentValue,
            "[Optional] Set the build type for the project apps (all of them or only the ones specified with the "
            "'bld-type-apps' flag)");
  uf.String("sub-version", "", kKeepCurrentValue, "[Optional] SubVersion of the project");
  // Defaults to an empty list and not to the marker, because it is no setting of the project: it
  // only narrows the reach of build-type, and empty means no narrowing.
  uf.StringSlice("bld-type-apps", "", {},
                 "[Optional] Specify a comma separated list of apps where the build type needs to be changed");
  completeFlag(update, "bld-type-apps", getAppsListFromPrjAsTab);
  completeFlag(update, "build-type", getBuildTypesAsTab);
  uf.String("applications", "", kKeepCurrentValue, "[Optional] Enable the support of application objects in project");
  uf.String("images", "", kKeepCurrentValue, "[Optional] Enable the support of image objects in project");
  uf.String("containers", "", kKeepCurrentValue, "[Optional] Enable the support of container objects in project");
  // A plain Bool is enough because this asks for an action and does not describe a setting: left
  // out, it is false and requests nothing, so no marker is needed.
  uf.Bool("force-stable-state", "", false, "[Hidden] Set to true to force project's state to \"stable\"").hidden = true;
  uf.String("autorebuild-on-change", "", kKeepCurrentValue,
            "[Optional] Autorebuild project's packages when changes are detected in current project");
  uf.String("autorebuild-on-parent-change", "", kKeepCurrentValue,
            "[Optional] Autorebuild project's packages when changes are detected in the parent of the project "
            "(including distributions)");

  auto& del = add(prj, {.use = "delete <project-ID>",
                        .aliases = {"del"},
                        .shortHelp = "Delete a project",
                        .run = deleteProject,
                        .needs = need::completeArgs | need::events,
                        .preRun = initEventProject,
                        .completeArgs = getListPrjsAsTab});
  addForce(del);

  // One command covers both directions: it sets the bookmark by default and removes it with
  // --reset. Like `get`, it completes with external projects for every user.
  auto& bmark = add(prj, {.use = "bookmark <project-ID>",
                          .aliases = {"bmark"},
                          .shortHelp = "Bookmark a project",
                          .run = bookmarkProject,
                          .needs = need::completeArgs | need::events,
                          .preRun = initEventProject,
                          .completeArgs = getFullListPrjsAsTab});
  bmark.flags().Bool("reset", "r", false, "Delete the project's bookmark");

  // Uses its own preRun, initEventProjectRelease, in place of the general initEventProject, and
  // completes with standard projects only.
  auto& rls = add(prj, {.use = "release <prj-ID>",
                        .aliases = {"rls"},
                        .shortHelp = "Release a project on the factory",
                        .run = releaseProject,
                        .needs = need::completeArgs | need::events,
                        .preRun = initEventProjectRelease,
                        .completeArgs = getListStandardPrjsAsTab});
  rls.flags().String("name", "n", "", "[Optional] Project release name");
  rls.flags().String("description", "d", "", "[Optional] Description of the project release");
  // A single string, as one release targets one distribution, whereas the build commands accept a
  // list. It has no shorthand because -d is taken by the description here; under `build`, -d means
  // the distribution.
  rls.flags().String("distribution", "", "", "[Mandatory] Targeted distribution for the release");
  rls.flags().String("version", "v", "", "[Mandatory] Version of the release");
  // Both flags default to an empty string, so without these two calls a release could reach the
  // handler with neither a target nor a version.
  requireFlag(rls, "distribution");
  requireFlag(rls, "version");
  completeFlag(rls, "distribution", getListDistAsTab);

  initPrjBuildCmd(add(prj, {.use = "build",
                            .aliases = {"bld"},
                            .shortHelp = "Group of subcommands to build a project objects (apps, images or all)"}));
  initPrjMembersCmd(add(prj, {.use = "members", .shortHelp = "Members sub-commands group"}));
  // `exp` is still used after `imp` has been added to the same parent, just as `prj` is used
  // throughout while its children grow. The code therefore relies on add() returning references
  // that stay valid when siblings are added.
  auto& exp = add(prj, {.use = "export", .shortHelp = "Projects export sub-commands group"});
  auto& imp = add(prj, {.use = "import", .shortHelp = "Projects import sub-commands group"});
  auto& expStart =
      add(exp, {.use = "start <project-ID>",
                .shortHelp = "Start the export of the specified project",
                .longHelp = "Start the export of the specified project.\nBy default, the command waits for the project "
                            "export to be correctly completed and then download the created archive.\nIf you don't "
                            "want to wait, use the '--nonblocking' flag.",
                .run = startExportProject,
                .needs = need::completeArgs | need::events,
                .preRun = initEventProjectExport,
                .completeArgs = getListPrjsAsTab});
  // `start` needs the directory too, since by default it waits for the export to finish and then
  // downloads the archive itself. `download` covers the case where that wait was skipped.
  addExportDirFlag(expStart);
  expStart.flags().Bool("shallow", "s", false, "[Optional] Request a lightweight export of the project");
  addVerbose(add(exp, {.use = "get <project-ID>",
                       .shortHelp = "Display the current export status",
                       .run = getExportProject,
                       .needs = need::completeArgs,
                       .completeArgs = getListPrjsAsTab}));
  addExportDirFlag(add(exp, {.use = "download <project-ID>",
                             .shortHelp = "Download manually the export archive to the specified directory",
                             .run = downloadExportProject,
                             .needs = need::completeArgs,
                             .completeArgs = getListPrjsAsTab}));
  // Takes no project argument, as its input is the archive file. That is why it asks for
  // need::events without need::completeArgs and has no argument provider, unlike `import get`,
  // which names a project.
  auto& impStart =
      add(imp, {.use = "start",
                .shortHelp = "Upload the project archive and start to import it",
                .longHelp = "Upload the project archive and start to import it.\nBy default, the command waits for the "
                            "project import to be correctly completed to exit.\nIf you don't want to wait, use the "
                            "'--nonblocking' flag.",
                .run = startImportProject,
                .needs = need::events,
                .preRun = initEventProjectImport});
  impStart.flags().String("file", "f", "", "[Mandatory] Project archive file to upload");
  requireFlag(impStart, "file");
  impStart.flags().Bool("interactive", "i", false, "[Optional] Enable the interactive import of the project");
  addVerbose(add(imp, {.use = "get <project-ID>",
                       .shortHelp = "Display the current import status",
                       .run = getImportProject,
                       .needs = need::completeArgs,
                       .completeArgs = getListPrjsAsTab}));
  // Not to be confused with `build` above: that group starts builds, this one reports on them. The
  // names differ by one letter, and both are children of `projects`.
  auto& builds = add(prj, {.use = "builds", .shortHelp = "Group of subcommands relative to \"builds\" of a project"});
  addVerbose(add(builds, {.use = "stats <prj-ID>",
                          .aliases = {"sts"},
                          .shortHelp = "Display build statistics of the given project",
                          .run = getProjectBuildsStats,
                          .needs = need::completeArgs,
                          .completeArgs = getListStandardPrjsAsTab}));
  // The flag is chained onto the result of add() because nothing else is attached to this command;
  // it does not go through addVerbose as `stats` does.
  add(builds, {.use = "matrix <prj-ID>",
               .aliases = {"mtx"},
               .shortHelp = "Display a matrix of builds per application and per distribution",
               .run = getBuildsMatrixCmd,
               .needs = need::completeArgs,
               .completeArgs = getListStandardPrjsAsTab})
      .flags()
      .Bool("fail-only", "f", false, "Display only the failed last builds for a project");
  auto& tests = add(prj, {.use = "tests", .shortHelp = "Group of subcommands relative to \"tests\" of a project"});
  addVerbose(add(tests, {.use = "stats <prj-ID>",
                         .aliases = {"sts"},
                         .shortHelp = "Display test statistics of the given project",
                         .run = getProjectTestsStats,
                         .needs = need::completeArgs,
                         .completeArgs = getListStandardPrjsAsTab}));
  // The remaining groups are created here without a handler and filled by their own init function,
  // which receives the new group as the parent of its commands.
  initPrjSecretsCmd(add(prj, {.use = "secrets", .shortHelp = "Subcommands group relative to projects secrets"}));
  initPrjEnvsCmd(add(
      prj,
      {.use = "environments", .aliases = {"env"}, .shortHelp = "Subcommands group relative to projects environments"}));
  initPackagesCmds(
      add(prj, {.use = "packages", .aliases = {"pkgs"}, .shortHelp = "Subcommands group relative to project packages"}),
      "prj-ID", true);
}

}  // namespace vn::cmd
