// The environments of a project: each one is a project of its own on the factory, named in the
// `environments` of its siblings; the commands list, show, add, update and delete them.
#include <algorithm>

#include "cmd/display_helpers.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Same order and separators as the row in _printOneEnvironment; the two change together.
constexpr const char* kEnvListHeader = "Name\t Default\t Unprotected";

void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }
void banner(printer::VNPrinter& out, const char* text) { out.CustomColorPrintLn("RESET", text); }

// The project comes first in the arguments and the environment after it. The handlers below share
// this, so a missing name gives the same message in each.
Result<std::string> envNameArg(const std::vector<std::string>& args) {
  return getNThArg(2, args, "no name given for the 'environments' sub-command",
                   "a name is mandatory for the'environments' sub-command, please provide one");
}

Error noSuchEnv(const std::string& name, const VNProjectFull& project) {
  return Error::make("no environment named '{}' has been found for project '{}'", name, displayText(project.Slug));
}

// The project's own environment is tried first, then its siblings. The result points into
// `project`, or is null when no name matches, so it must not be used once that record is gone or
// its list has changed.
const VNEnvironment* findEnv(const VNProjectFull& project, const std::string& name) {
  if (project.MyEnvironment.Name == name) return &project.MyEnvironment;
  for (const auto& e : project.Environments)
    if (e.Name == name) return &e;
  return nullptr;
}

}  // namespace

// MyEnvironment is not relied on to appear in Environments, so it is put in front. A project with
// two siblings gives three entries, its own first.
List<VNEnvironment> projectEnvironments(const VNProjectFull& project) {
  List<VNEnvironment> all;
  all.push_back(project.MyEnvironment);
  all.insert(all.end(), project.Environments.begin(), project.Environments.end());
  return all;
}

Result<VNProjectFull> getChildEnvProject(const std::string& name, const VNProjectFull& project) {
  // The own environment needs no request: the project at hand is already its record.
  if (project.MyEnvironment.Name == name) return project;
  for (const auto& e : project.Environments) {
    if (e.Name != name) continue;
    auto api = factoryAPI();
    if (!api) return fail(api.error());
    VNProjectFull child;
    // The list holds just a short description of each sibling; an update needs the full project
    // behind it, read here through its ProjectID.
    if (Error e2 = (*api)->ProjectGet(e.ProjectID.toString(), child)) return fail(e2);
    return child;
  }
  return fail(noSuchEnv(name, project));
}

// Serves both addition and update, and changes `env` in place. An addition reads the description
// alone: the name was set by the caller, and UnProtected keeps the value it has in `env`.
Error prepareVNEnvStructure(cli::Command& c, const std::vector<std::string>&, VNEnvironment& env) {
  // The presence of a --name flag on the command, given or not, is what tells an update. Adding
  // such a flag to the creation command would switch it to the rules of an update.
  const bool isUpdate = c.flags().lookup("name") != nullptr;
  if (isUpdate) {
    auto name = c.flags().getString("name");
    if (!name) {
      logFlagError("name");
      return name.error();
    }
    if (*name != kKeepCurrentValue) env.Name = *name;
    auto unprotected = genericGetBoolFlagValue(c, false, env.UnProtected, "unprotected",
                                               "a problem occurred while getting the  \"--unprotected\" flag");
    if (!unprotected) return unprotected.error();
    env.UnProtected = *unprotected;
  }
  auto description = c.flags().getString("description");
  if (!description) {
    logFlagError("description");
    return description.error();
  }
  // The sentinel has a meaning in an update only; in an addition the text is stored as it is.
  if (!(isUpdate && *description == kKeepCurrentValue)) env.Description = *description;
  return {};
}

// ---- Displays ----------------------------------------------------------------------------------

Error _printOneEnvironment(const VNEnvironment& env, bool verbose, bool header, printer::TabWriter& w) {
  if (!verbose) {
    // Written directly: the header belongs to the table and --noheader leaves it.
    if (header) w.println(kEnvListHeader);
    return w.println(displayText(env.Name), "\t", env.Default, "\t", env.UnProtected);
  }
  w.println("Name:\t", displayText(env.Name));
  w.println("Description:\t", env.Description.empty() ? std::string("[Not set]") : displayText(env.Description));
  w.println("Project UUID:\t", env.ProjectID.toString());
  w.println("Default:\t", env.Default);
  return w.println("Unprotected:\t", env.UnProtected);
}

Error displayEnvironments(const List<VNEnvironment>& envs, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < envs.size(); ++i) {
    if (verbose && i > 0) w.println();
    // The header goes with the first row of a table alone; verbose blocks have none and are
    // separated by a blank line instead. An empty list prints nothing.
    if (Error e = _printOneEnvironment(envs[i], verbose, !verbose && i == 0, w)) return e;
  }
  return {};
}

Error displayOneEnvironment(const VNEnvironment& env, bool verbose, printer::TabWriter& w) {
  return _printOneEnvironment(env, verbose, true, w);
}

// ---- Handlers ----------------------------------------------------------------------------------

Error listProjectEnvs(Ctx& x) {
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  return printRecord(x.out, projectEnvironments(*project), *verbose, displayEnvironments);
}

Error getProjectEnv(Ctx& x) {
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  auto name = envNameArg(x.args);
  if (!name) return name.error();
  // Answered from the project already read, with no second request. `env` points into `project`,
  // which has to live until the record is printed.
  const VNEnvironment* env = findEnv(*project, *name);
  if (!env) return noSuchEnv(*name, *project);
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  return printRecord(x.out, *env, *verbose, displayOneEnvironment);
}

Error addProjectEnv(Ctx& x) {
  banner(x.out, "-- Environment creation requested by user --");
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  auto name = envNameArg(x.args);
  if (!name) return name.error();
  VNEnvironment env;
  env.Name = *name;
  // The name is already in place, and this adds what the flags say. A flag that cannot be read
  // stops the command before the step is announced.
  if (Error e = prepareVNEnvStructure(x.cmd, x.args, env)) return e;

  step(x.out, fmt::format("Request the factory to create the new environment '{}'...\t", displayText(*name)));
  VNProjectFull reply;
  if (Error e = x.factory().ProjectEnvironmentCreate(project->ID, env, &reply)) return stepResult(x.out, e);
  if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
  // Ends as soon as the factory has accepted the request: unlike the update and the deletion, no
  // event is waited for.
  stepOK(x.out);
  return {};
}

// An environment is updated through the project that carries it: the full record of that project
// is read, its MyEnvironment is changed in place, and the whole is sent back under its own ID, not
// the ID of the project named on the command line.
Error updateProjectEnv(Ctx& x) {
  banner(x.out, "-- Environment update requested by user --");
  auto project = genericGetPrjFromArgs(x.args, true);
  if (!project) return project.error();
  auto name = envNameArg(x.args);
  if (!name) return name.error();
  auto child = getChildEnvProject(*name, *project);
  if (!child) return child.error();
  if (Error e = prepareVNEnvStructure(x.cmd, x.args, child->MyEnvironment)) return e;

  // Read again as text, because the boolean stored in the record no longer tells whether the user
  // gave it.
  auto unprotected = x.text("unprotected");
  if (!unprotected) return unprotected.error();
  // Asks when the flag was given and the environment ends up unprotected. Renaming one that is
  // already unprotected asks nothing, and neither does protecting it again.
  if (*unprotected != kKeepCurrentValue && child->MyEnvironment.UnProtected) {
    auto go = confirmBeforeUnProtect(x.cmd, displayText(project->Slug), displayText(*name));
    if (!go) return go.error();
    // A refusal is not an error: the command ends well, with nothing sent.
    if (!*go) return {};
  }

  step(x.out, fmt::format("Request the factory to update the environment '{}'...\t", displayText(*name)));
  VNProjectFull reply;
  if (Error e = x.factory().ProjectUpdate(child->ID.toString(), &*child, &reply)) return stepResult(x.out, e);
  if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
  if (x.st().settings.getBool("nonblocking")) return stepResult(x.out, {});
  // The update concerns the child, so its ID is the one to fall back on when the answer has none;
  // the ID of the project named by the user could belong to a sibling that does not change.
  return waitForStableProject(EvtProjectStateChange, reply.ID.isNil() ? child->ID : reply.ID);
}

Error delProjectEnv(Ctx& x) {
  banner(x.out, "-- Environment deletion requested by user --");
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  auto name = envNameArg(x.args);
  if (!name) return name.error();
  auto child = getChildEnvProject(*name, *project);
  if (!child) return child.error();

  // The own environment is the project: deleting it takes the whole project away, which the
  // question alone does not tell.
  if (child->ID == project->ID) {
    x.out.CustomColorPrintLn(
        "RED", fmt::format("the environment '{}' is the own environment of project '{}': deleting it deletes the "
                           "project itself",
                           displayText(*name), displayText(project->Slug)));
  }
  auto go = confirmBeforeDelete(x.cmd, "environment", displayText(*name));
  if (!go) return go.error();
  if (!*go) return {};

  step(x.out, fmt::format("Request the factory to delete the environment '{}'...\t", displayText(*name)));
  VNProjectFull reply;
  // Deletes the project behind the environment; its siblings are other projects and are not named
  // in the request.
  if (Error e = x.factory().ProjectDelete(child->ID.toString(), &reply)) return stepResult(x.out, e);
  if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
  if (x.st().settings.getBool("nonblocking")) return stepResult(x.out, {});
  return waitForStableProject(EvtProjectDelete, reply.ID.isNil() ? child->ID : reply.ID);
}

// ---- Completion --------------------------------------------------------------------------------

cli::Completions getProjectsOrEnvsAsTab(cli::Command& c, const std::vector<std::string>& args,
                                        const std::string& toComplete) {
  // The first word is completed with the projects. Once it is there, the names come from the
  // environments of that project.
  if (args.empty()) return getListPrjsAsTab(c, args, toComplete);
  cli::Completions out;
  // Set before the search, so that a project that cannot be found gives an empty answer and the
  // shell does not offer file names in its place.
  out.directive = cli::CompNoFileComp;
  auto project = genericGetPrjFromArgs(args, false);
  if (!project) return out;
  for (const auto& e : projectEnvironments(*project)) out.values.push_back(e.Name);
  return out;
}

}  // namespace vn::cmd
