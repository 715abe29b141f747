// Creation and update of a project: the record sent is built from the flags, the parents and
// the factory's whole lists of architectures and distributions, each marked as chosen or not.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <tuple>

#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Between a change of the applications' build type and the general update, so that the factory
// has settled the first before it is sent the second.
constexpr auto kPauseBetweenUpdates = std::chrono::milliseconds(500);

// Exact, case-sensitive comparison. The same test serves the architecture IDs, the distribution
// slugs, the application names and the search for the sentinel.
bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// One sentinel anywhere in the list is enough, even next to other names: the whole list is then
// replaced by the current one, and those other names go with it.
bool keepsCurrent(const std::vector<std::string>& list) { return contains(list, kKeepCurrentValue); }

std::string flagReadLog(const std::string& name) {
  return fmt::format("a problem occurred while getting the  \"--{}\" flag", name);
}

// A nullable boolean of an update: the sentinel keeps the field as the factory returned it (null
// included); any other text sets it, also when it was null.
Error readTriState(cli::Command& c, const std::string& name, std::optional<bool>& field) {
  // Read as text first, because a plain boolean could not tell "keep" from "false", and a null
  // field has to stay null when it is kept.
  auto text = textFlag(c, name);
  if (!text) return text.error();
  if (*text == kKeepCurrentValue) return {};
  auto v = genericGetBoolFlagValue(c, false, field.value_or(false), name, flagReadLog(name));
  if (!v) return v.error();
  field = *v;
  return {};
}

void banner(printer::VNPrinter& out, const char* text) { out.CustomColorPrintLn("RESET", text); }
// Leaves the line open, unlike banner: the texts end with a tab, and the outcome of the step is
// written after it through stepResult.
void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

bool nonblocking() { return state().settings.getBool("nonblocking"); }

// The marks of one choice: set and mandatory, set and optional, or not set.
std::pair<bool, bool> marks(const std::string& name, const std::vector<std::string>& mandatory,
                            const std::vector<std::string>& optional) {
  // Mandatory is tested first, so a name present in both lists ends as {true, true}. This matters
  // in an update that types an architecture as mandatory while the kept optional list still holds
  // it.
  if (contains(mandatory, name)) return {true, true};
  if (contains(optional, name)) return {true, false};
  return {false, false};
}

// Names typed for the choices (not taken from the current project or a parent) must be the
// factory's: sending a project whose typed choice is silently dropped would build it for less
// than the user asked.
Error checkTypedChoices(const ArchDistChoices& typed, const List<VNArch>& arches, const List<VNDistro>& distros) {
  // Architectures are compared by ID and distributions by slug, the same keys that marks() is
  // given later; checking another field here would let through a name that then marks nothing. The
  // first unknown name ends the check, and empty lists pass.
  for (const auto* names : {&typed.mandatoryArches, &typed.optionalArches}) {
    for (const auto& n : *names) {
      if (std::none_of(arches.begin(), arches.end(), [&](const VNArch& a) { return a.ID == n; }))
        return Error::make("the following architecture does not exist in factory: \"{}\"", n);
    }
  }
  for (const auto* names : {&typed.mandatoryDistros, &typed.optionalDistros}) {
    for (const auto& n : *names) {
      if (std::none_of(distros.begin(), distros.end(), [&](const VNDistro& d) { return d.Slug == n; }))
        return Error::make("the following distribution does not exist in factory: \"{}\"", n);
    }
  }
  return {};
}

}  // namespace

// The reverse of marks(): the Set and Mandatory flags of a record become the four lists of names
// again. Entries that are not Set are dropped whatever their Mandatory flag says, and the order of
// the record is kept.
ArchDistChoices fillArchDistFromProject(const VNProjectFull& project) {
  ArchDistChoices out;
  for (const auto& d : project.Distributions) {
    // Both lists have the same type, so the conditional yields the list itself and not a copy;
    // push_back therefore fills `out`.
    if (d.Set) (d.Mandatory ? out.mandatoryDistros : out.optionalDistros).push_back(d.Slug);
  }
  for (const auto& a : project.Architectures) {
    if (a.Set) (a.Mandatory ? out.mandatoryArches : out.optionalArches).push_back(a.ID);
  }
  return out;
}

// Finds the choices a single parent hands down. The identifier is tried as a project, then as a
// released project; when both fail, the error of the second search is the one returned.
Result<std::pair<ArchDistChoices, UUID>> getDistAndArchFromPrj(const std::string& parent) {
  auto project = getProjectFromIdentifier(parent, false);
  if (!project) {
    auto released = getRelProjectFromIdentifier(parent, false);
    if (!released) return fail(released.error());
    // The choices are read from the project that was released, reached through Parent. The ID
    // returned is thus that project's, while prepareProjectStruct resolves the parent again and
    // records the released project's own ID in Inheritances.
    project = getProjectFromIdentifier(released->Parent.ID.toString(), false);
    if (!project) return fail(project.error());
  }
  return std::pair{fillArchDistFromProject(*project), project->ID};
}

// Fills `project` in place for both commands: a blank record for a creation, the record just read
// from the factory for an update. An error can leave it partly changed, so the callers give up
// without sending it. The order matters: the current lists are read before they are emptied, and
// the choices are settled before the factory's lists are marked.
Error prepareProjectStruct(cli::Command& c, VNProjectFull& project, bool creation) {
  State& st = state();
  auto out = cliPrinter();
  if (!out) return out.error();
  printer::VNPrinter& p = **out;
  auto api = factoryAPI();
  if (!api) return api.error();

  auto name = textFlag(c, "name");
  if (!name) return name.error();
  // Applies to updates as well: the name can be kept or replaced, but not emptied.
  if (name->empty()) {
    st.cliLogger.error("Empty name for project during creation");
    return Error("please provide a name for your project");
  }
  std::string alias;
  // The alias becomes the slug and is read at creation only; an update leaves project.Slug as it
  // was.
  if (creation) {
    auto a = textFlag(c, "alias");
    if (!a) return a.error();
    alias = std::move(*a);
  }

  auto shortRelease = genericGetBoolFlagValue(c, creation, project.ShortReleaseNaming, "short-release-name",
                                              flagReadLog("short-release-name"));
  if (!shortRelease) return shortRelease.error();
  auto description = textFlag(c, "description");
  if (!description) return description.error();
  // A reference, so the assignment further down writes straight into the project.
  VNSupportedObjects& objects = project.SupportedObjects;
  auto apps = genericGetBoolFlagValue(c, creation, objects.Applications, "applications", flagReadLog("applications"));
  if (!apps) return apps.error();
  auto images = genericGetBoolFlagValue(c, creation, objects.Images, "images", flagReadLog("images"));
  if (!images) return images.error();
  auto containers = genericGetBoolFlagValue(c, creation, objects.Containers, "containers", flagReadLog("containers"));
  if (!containers) return containers.error();
  // Reached once the four booleans and the description have been read without error, so a bad
  // value among them leaves the record untouched.
  project.ShortReleaseNaming = *shortRelease;
  // Filled by position: applications, images, containers. A change in the order of the struct's
  // fields has to be followed here.
  objects = {*apps, *images, *containers};

  // A creation takes the texts as they are; an update has to test each one for the sentinel, or
  // the sentinel itself would be stored as the name or description. The two automatic rebuild
  // settings are read for updates only.
  if (creation) {
    project.Name = *name;
    project.Slug = alias;
    project.Description = *description;
  } else {
    if (*name != kKeepCurrentValue) project.Name = *name;
    if (*description != kKeepCurrentValue) project.Description = *description;
    if (Error e = readTriState(c, "autorebuild-on-change", project.AutoRebuildCurrentChanges)) return e;
    if (Error e = readTriState(c, "autorebuild-on-parent-change", project.AutoRebuildParentChanges)) return e;
  }

  auto parents = listFlag(c, "inherit");
  if (!parents) return parents.error();
  ArchDistChoices chosen;
  for (auto [flag, list] :
       {std::pair{"mandatory-arch", &chosen.mandatoryArches}, std::pair{"optional-arch", &chosen.optionalArches},
        std::pair{"mandatory-distro", &chosen.mandatoryDistros},
        std::pair{"optional-distro", &chosen.optionalDistros}}) {
    // Each flag is paired with the address of the list it fills, so one loop reads the four of
    // them and stops at the first that fails.
    auto v = listFlag(c, flag);
    if (!v) return v.error();
    *list = std::move(*v);
  }
  // What the user gave (typed, or set by the code that runs this command); the lists taken from
  // the current project or a parent are emptied here as they are replaced.
  ArchDistChoices typed = chosen;

  if (!creation) {
    // Has to be taken before Architectures and Distributions are emptied below; after that there
    // would be nothing left to keep.
    const ArchDistChoices current = fillArchDistFromProject(project);
    auto keep = [](std::vector<std::string>& list, std::vector<std::string>& typedList,
                   const std::vector<std::string>& now) {
      // With a list of just the sentinel and {"aarch64"} in the project, `list` becomes
      // {"aarch64"} and the typed list becomes empty. A kept name is therefore not checked against
      // the factory: if it is no longer listed there, it is left out of what is sent instead of
      // failing the update.
      if (!keepsCurrent(list)) return;
      list = now;
      typedList.clear();
    };
    // Each list is kept or replaced on its own, so an update can change the mandatory
    // architectures without restating the optional ones or the distributions.
    keep(chosen.mandatoryArches, typed.mandatoryArches, current.mandatoryArches);
    keep(chosen.optionalArches, typed.optionalArches, current.optionalArches);
    keep(chosen.mandatoryDistros, typed.mandatoryDistros, current.mandatoryDistros);
    keep(chosen.optionalDistros, typed.optionalDistros, current.optionalDistros);
    // Kept parents are turned back into identifiers, so that they take the same path as typed
    // ones: they count in the rules below and are resolved again by the loop over the parents.
    if (keepsCurrent(*parents)) {
      parents->clear();
      for (const auto& dep : project.Inheritances) parents->push_back(dep.ID.toString());
    }
  }
  // Always sent as lists, so that an update without parents says so rather than leaving them out.
  project.Inheritances = std::vector<VNInheritance>{};
  project.Architectures = std::vector<VNArch>{};
  project.Distributions = std::vector<VNDistro>{};

  // These count entries, not distinct names, and in an update they include what was kept from the
  // project. The same parent given twice counts as two and takes the branch of the warning.
  const size_t nbParents = parents->size();
  const size_t nbArches = chosen.mandatoryArches.size() + chosen.optionalArches.size();
  const size_t nbDistros = chosen.mandatoryDistros.size() + chosen.optionalDistros.size();
  // With one parent it is all or nothing: no architecture and no distribution takes both from the
  // parent, some of each uses what was given, and two architectures with no distribution is
  // refused, since the missing half could not be told from an oversight.
  if (nbParents == 1) {
    if (nbArches == 0 && nbDistros == 0) {
      auto inherited = getDistAndArchFromPrj(parents->front());
      if (!inherited) return inherited.error();
      chosen = std::move(inherited->first);
      typed = {};
    } else if (nbArches == 0 || nbDistros == 0) {
      st.cliLogger.error("Architecture and distributions partially provided");
      return Error(
          "when using inheritance, provide all the architectures and distributions wanted or none; in this last case, "
          "the parent project settings are used");
    }
  } else if (nbParents > 1) {
    p.CustomColorPrintLn("RESET",
                         "[WARNING] Inheriting from more than one project is planned to be supported, but not ready "
                         "yet. Enabling it can be done at your own risk");
  } else {
    step(p, "Checking that at least one architecture is set...\t");
    if (nbArches == 0) {
      st.cliLogger.error("No architecture has been specified, at least one is needed");
      return stepResult(p, Error("please provide at least one architecture for the project with \"--mandatory-arch\" "
                                 "or \"--optional-arch\" flag"));
    }
    (void)stepResult(p, {});
    // An external project needs an architecture but no distribution, so the second check is
    // skipped for it.
    if (project.Type != VNProjectTypeExternal) {
      step(p, "Checking that at least one distribution is set...\t");
      if (nbDistros == 0) {
        st.cliLogger.error("No distribution has been specified, at least one is needed");
        return stepResult(p, Error("please provide at least one distribution for the project with "
                                   "\"--mandatory-distro\" or \"--optional-distro\" flag"));
      }
      (void)stepResult(p, {});
    }
  }

  // Each parent is searched as a project first, then as a released project, and the ID of
  // whichever was found is recorded with priority 0. One parent that cannot be found fails the
  // whole preparation.
  for (const auto& parent : *parents) {
    UUID id;
    if (auto found = getProjectFromIdentifier(parent, false)) {
      id = found->ID;
    } else {
      auto released = getRelProjectFromIdentifier(parent, false);
      if (!released) return released.error();
      id = released->ID;
    }
    project.Inheritances.push_back(VNInheritance{id, 0});
  }

  List<VNArch> arches;
  if (Error e = (*api)->VNArchGet(arches)) return e;
  bckapi::VNCliDistributions cliDistros;
  if (Error e = (*api)->VNDistrosGet(cliDistros)) return e;
  // The distributions arrive in a form of their own and are converted first, so that the check and
  // the marking below both work on VNDistro.
  VNDistros distros;
  if (Error e = bckapi::ConvertVnCliDistrosToBCKDistros(cliDistros, distros))
    return Error::make("an error occurred during type conversion: {}", e.message());
  // Placed after both lists have been read and before either is copied, so that a mistyped name
  // stops the command before anything is sent.
  if (Error e = checkTypedChoices(typed, arches, distros.Distros)) return e;

  // Walks the factory's list, not the chosen names. With x86_64, aarch64 and i686 known, x86_64
  // mandatory and aarch64 optional, three entries are sent, marked {true, true}, {true, false} and
  // {false, false}.
  for (const auto& a : arches) {
    VNArch sent{a.ID, a.UUID};
    std::tie(sent.Set, sent.Mandatory) = marks(a.ID, chosen.mandatoryArches, chosen.optionalArches);
    project.Architectures.push_back(std::move(sent));
  }
  for (const auto& d : distros.Distros) {
    // Copied whole, unlike the architectures, which take over just their ID and UUID. Both marks
    // are then overwritten, so whatever the factory's list held in them does not reach the
    // project.
    VNDistro sent = d;
    std::tie(sent.Set, sent.Mandatory) = marks(d.Slug, chosen.mandatoryDistros, chosen.optionalDistros);
    project.Distributions.push_back(std::move(sent));
  }
  return {};
}

// Sorts the flags marked as changed into the two requests an update can make. Everything but the
// two build type flags counts as general, inherited flags included: a new name along with a build
// type gives {true, true}, and both requests are sent.
std::pair<bool, bool> prjGetUpdatesNeeded(cli::Command& c) {
  bool general = false, buildType = false;
  auto visit = [&](cli::FlagSet& flags) {
    for (const cli::Flag* f : flags.sorted()) {
      if (!f->changed) continue;
      if (f->name == "build-type" || f->name == "bld-type-apps")
        buildType = true;
      else
        general = true;
    }
  };
  visit(c.localFlags());
  visit(c.inheritedFlags());
  return {general, buildType};
}

Error changeBuildType(const std::string& buildType, const std::vector<std::string>& apps, VNProjectFull& answer,
                      const UUID& project) {
  auto api = factoryAPI();
  if (!api) return api.error();
  VNApplications listed;
  if (Error e = (*api)->ApplicationsListGetOfTypes(listed, project.toString(), {}, "")) return e;
  VNChangeBuildType change;
  change.BuildType = buildType;
  // No application named: null, which the factory reads as all of them. Names that match none
  // give an empty list, so that nothing is changed rather than everything.
  if (!apps.empty()) {
    // An empty list is assigned before the loop, so that the field is no longer null even when no
    // application matches.
    change.Applications = std::vector<VNAppChangeBuildType>{};
    for (const auto& a : listed.Apps) {
      // An application can be named by slug or by ID; the ID is what is sent. A name that matches
      // nothing is passed over without an error, so of two names with one known, one application
      // is changed.
      if (contains(apps, a.Slug) || contains(apps, a.ID.toString())) change.Applications.push_back({a.ID, {}});
    }
  }
  return (*api)->ProjectChangeBuildType(project.toString(), change, &answer);
}

// Errors found before the step is announced are returned as they are; the failure of the request
// itself goes through stepResult, which ends the line left open. The wait uses the ID given back
// by the factory, as the record sent has none of its own.
Error createProject(Ctx& x) {
  banner(x.out, "-- Project creation requested by user --");
  VNProjectFull project;
  if (Error e = prepareProjectStruct(x.cmd, project, true)) return e;
  auto& log = x.st().cliLogger;
  log.infof("Asking for the creation of the project: \"{}\"", project.Name);
  log.debugf("Asking for the creation of the project: {}", toJsonText(project));

  step(x.out, fmt::format("Creation of \"{}\" project...\t", displayText(project.Name)));
  VNProjectFull created;
  if (Error e = x.factory().ProjectCreate(&project, &created)) return stepResult(x.out, e);
  if (Error e = printRecord(x.out, created, false, displayNothing)) return e;
  if (nonblocking()) {
    (void)stepResult(x.out, {});
  } else if (Error e = waitForStableProject(EvtProjectAdd, created.ID)) {
    return e;
  }
  // The slug is taken from the factory's answer and not from the alias that was sent, so the user
  // sees the one to use in later commands.
  return x.out.CustomColorPrintLn("RESET",
                                  fmt::format("Slug of the created {}: {}", "project", displayText(created.Slug)));
}

// Can send two requests, in a fixed order: the build type of the applications, then the general
// update. Unless the command is nonblocking, the first is waited for before the second leaves, and
// a failure of the first means the second is not sent.
Error updateProject(Ctx& x) {
  banner(x.out, "-- Project update requested by user --");
  auto buildType = x.text("build-type");
  if (!buildType) return buildType.error();
  auto apps = x.list("bld-type-apps");
  if (!apps) return apps.error();
  // Without a build type there is nothing to give those applications: refused before anything
  // is read or sent, rather than sending the sentinel as a build method.
  if (x.given("bld-type-apps") && *buildType == kKeepCurrentValue)
    return Error("the '--bld-type-apps' flag needs the '--build-type' flag");

  auto project = genericGetPrjFromArgs(x.args, true);
  if (!project) return project.error();
  // The state read from the factory is not to be sent back with the changes; it stays empty unless
  // --force-stable-state sets it below.
  project->State.clear();
  if (Error e = prepareProjectStruct(x.cmd, *project, false)) return e;
  auto forceStable = x.flag("force-stable-state");
  if (!forceStable) return forceStable.error();
  if (*forceStable) project->State = VNPrjStateStable;
  auto subVersion = x.text("sub-version");
  if (!subVersion) return subVersion.error();
  if (*subVersion != kKeepCurrentValue) project->SubVersion = *subVersion;

  auto [general, changeType] = prjGetUpdatesNeeded(x.cmd);
  // `--build-type` typed with the sentinel itself names no build type either.
  if (*buildType == kKeepCurrentValue) changeType = false;
  const std::string slug = displayText(project->Slug);
  // An answer may come without an ID; the project's own is then the one to wait for, since waiting
  // on a nil ID would match no project.
  auto awaitedOf = [&](const VNProjectFull& answer) { return answer.ID.isNil() ? project->ID : answer.ID; };

  if (changeType) {
    step(x.out, fmt::format("Modification of project app(s) build type for \"{}\"...\t", slug));
    VNProjectFull answer;
    if (Error e = changeBuildType(*buildType, *apps, answer, project->ID)) return stepResult(x.out, e);
    if (Error e = printRecord(x.out, answer, false, displayNothing)) return e;
    if (nonblocking()) {
      (void)stepResult(x.out, {});
    } else if (Error e = waitForStableProject(EvtProjectStateChange, awaitedOf(answer))) {
      return e;
    }
  }
  // Needed only when both requests are made; either one alone starts at once.
  if (changeType && general) std::this_thread::sleep_for(kPauseBetweenUpdates);
  if (general) {
    step(x.out, fmt::format("Update of \"{}\" project...\t", slug));
    VNProjectFull answer;
    // Sends the record read at the start with the changes applied to it, so the fields no flag
    // touched go back with the values they had.
    if (Error e = x.factory().ProjectUpdate(project->ID.toString(), &*project, &answer)) return stepResult(x.out, e);
    if (Error e = printRecord(x.out, answer, false, displayNothing)) return e;
    if (nonblocking()) return stepResult(x.out, {});
    return waitForStableProject(EvtProjectStateChange, awaitedOf(answer));
  }
  // Reached when no general update was asked for, also when nothing at all was: the command then
  // succeeds without having sent a change.
  return {};
}

}  // namespace vn::cmd
