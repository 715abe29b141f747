// The project list, one project's view, its deletion and its bookmark, and the waits on the
// factory's project events.
#include "cmd/projects/projects.h"

#include <algorithm>

#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Lines one project takes as a labelled block in the list, for the pager's page size.
constexpr int kProjectBlockLines = 15;

// A step line stays open (it ends in a tab) until its mark completes it.
void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

void banner(printer::VNPrinter& out, const char* text) { out.CustomColorPrintLn("RESET", text); }

// The types a list asks for: "distro" is the command line's word for "external"; each once.
std::vector<std::string> listTypes(const std::vector<std::string>& given) {
  // The word is translated before the duplicate check, so "distro" and "external" given together
  // yield one entry. The order of first appearance is kept: distro, standard, external becomes
  // external, standard.
  std::vector<std::string> out;
  for (std::string t : given) {
    if (t == "distro") t = VNProjectTypeExternal;
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// ---- Events --------------------------------------------------------------------------------------

Error initEventProject(Ctx&) {
  // Has to run before the request that causes the event, otherwise the factory could announce the
  // change before anyone listens. Deletion and bookmarking both wait on events subscribed to here.
  return CLIRegisterToMultipleEvents({EvtProjectAdd, EvtProjectDelete, EvtProjectStateChange});
}

Error waitForStableProject(const std::string& event, const UUID& uuid) {
  VNProjectFull stable;
  // The project is matched by UUID alone, as the slug argument is left empty. Events that show it
  // in another state do not end the wait, and the matching record is copied into `stable`.
  EventWait wait = awaitObject<VNProjectFull>(
      {event}, &EventMsg::DecodeProject, uuid, "", [](const VNProjectFull& p) { return p.State == VNPrjStateStable; },
      &stable);
  if (Error e = waitForEvents(wait)) return e;
  // There is no Ctx here, so the shared printer is fetched; the mark it prints completes the step
  // line the caller left open.
  auto out = cliPrinter();
  if (!out) return out.error();
  (*out)->CustomColorPrint("GREEN", "[OK]\n");
  return printRecord(**out, stable, false, displayNothing);
}

// ---- Handlers ----------------------------------------------------------------------------------

Error listProjects(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto bookmarked = x.flag("bookmarked");
  if (!bookmarked) return bookmarked.error();
  auto given = x.list("type");
  if (!given) return given.error();
  const std::vector<std::string> types = listTypes(*given);

  // Pages decoded where they are shown: the next one is on its way meanwhile.
  using Page = ListPageText<VNProjects, VNProject, &VNProjects::Projects>;
  printer::PrintPagesParam<Page> param;
  param.Verbose = *verbose;
  param.NbLinesPerObj = kProjectBlockLines;
  param.Prefetch = true;
  // Stores the page as undecoded text and fetches only. The lambda borrows `x`, `types` and
  // `bookmarked` by reference, so those must stay alive as long as the pager can call it, which
  // holds while it runs inside this function.
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<Page>> {
    printer::Page<Page> got;
    bckapi::VNBCKPaging paging;
    if (Error e = x.factory().ProjectsListByTypePageText(got.data.text, paging, types, page, perPage, *bookmarked))
      return fail(e);
    got.paging = replyPaging(paging);
    return got;
  };
  // Decoding happens here, so a malformed page is reported when its turn to be shown comes, not
  // when it is fetched.
  param.DisplayCB = [](const Page& p, bool v, printer::TabWriter& w) -> Error {
    auto items = p.items();
    if (!items) return items.error();
    return displayProjects(*items, v, w);
  };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

Error getProject(Ctx& x) {
  // The full record is needed because the view, the repositories and the access tokens below all
  // read from it.
  auto project = genericGetPrjFromArgs(x.args, true);
  if (!project) return project.error();
  // The look-up can return a project of any type when it is read directly, so released ones have
  // to be turned away here.
  if (project->Type == VNProjectTypeReleased) {
    return Error::make(
        "displaying a released project is not supported by this command, please use 'vn-cli project-releases get {}' "
        "instead",
        displayText(project->Slug));
  }
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto repository = x.flag("repository");
  if (!repository) return repository.error();
  auto roles = x.flag("roles");
  if (!roles) return roles.error();

  if (Error e = printRecord(x.out, *project, *verbose, displayOneProject)) return e;
  if (*repository) {
    // Only the first access token is used for the repository commands; a project without one
    // passes an empty text.
    std::string token = project->ProjectAccessTokens.empty() ? "" : project->ProjectAccessTokens.front().JWT;
    // Pushes the project view out before the next section begins. The sections come in a fixed
    // order, repositories then roles, whatever the order of the flags.
    x.out.ForceFlush();
    Error e = printRecord(x.out, project->Repos, *verbose, [&](const VNRepos& repos, bool, printer::TabWriter& w) {
      return displayProjectRepo(repos, token, w);
    });
    if (e) return e;
  }
  if (*roles) {
    VNRoles offered;
    // Asks for the roles that exist for projects in general: the request carries no project UUID.
    if (Error e = x.factory().GetPossibleRolesForObject("project", offered)) return e;
    x.out.ForceFlush();
    if (Error e = printRecord(x.out, offered, *verbose, displayProjectRoles)) return e;
  }
  return {};
}

Error deleteProject(Ctx& x) {
  banner(x.out, "-- Project deletion requested by user --");
  // The short record is enough, since only the UUID and the slug are used.
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  const std::string slug = displayText(project->Slug);
  // Asks about the slug that was found, not the text that was typed, so the user sees which
  // project is meant. A refusal ends the command without an error and without a deletion request.
  auto go = confirmBeforeDelete(x.cmd, "project", slug);
  if (!go) return go.error();
  if (!*go) return {};

  // This line is completed on one of three paths: the failed request, the non-blocking return, or
  // the mark printed at the end of the wait.
  step(x.out, fmt::format("Deletion of \"{}\" project...\t", slug));
  VNProjectFull deleted;
  if (Error e = x.factory().ProjectDelete(project->ID.toString(), &deleted)) return stepResult(x.out, e);
  if (Error e = printRecord(x.out, deleted, false, displayNothing)) return e;
  // With `nonblocking` no events were subscribed to, so the accepted request counts as the result
  // and waiting would hear nothing.
  if (x.st().settings.getBool("nonblocking")) return stepResult(x.out, {});
  // A reply without the project's UUID would leave nothing to wait for: the resolved one stands.
  return waitForStableProject(EvtProjectDelete, deleted.ID.isNil() ? project->ID : deleted.ID);
}

Error bookmarkProject(Ctx& x) {
  banner(x.out, "-- Project bookmarking requested by user --");
  auto reset = x.flag("reset");
  if (!reset) return reset.error();
  auto project = genericGetPrjFromArgs(x.args, false);
  if (!project) return project.error();
  const std::string slug = displayText(project->Slug);

  // Equal values mean there is work to do: reset with a bookmark, or no reset without one. Reset
  // on a project without a bookmark gives true != false and stops here. Without this test the
  // switching request below would do the opposite of what was asked.
  if (*reset != project->Bookmarked) {
    step(x.out, *reset ? fmt::format("\"{}\" project is not bookmarked, nothing to do...\t", slug)
                       : fmt::format("\"{}\" project is already bookmarked, nothing to do...\t", slug));
    return stepResult(x.out, {});
  }
  step(x.out, *reset ? fmt::format("Deletion of \"{}\" project's bookmark...\t", slug)
                     : fmt::format("Bookmarking of \"{}\" project...\t", slug));
  // The factory switches the bookmark over, whichever way it stands.
  VNProjectBookmark reply;
  if (Error e = x.factory().ProjectBookmark(project->ID.toString(), &reply)) return e;
  if (Error e = printRecord(x.out, reply, false, displayNothing)) return e;
  if (x.st().settings.getBool("nonblocking")) return stepResult(x.out, {});

  const UUID awaited = reply.ProjectID.isNil() ? project->ID : reply.ProjectID;
  // The state to wait for: plain bookmarking waits for true, `reset` waits for false.
  const bool wanted = !*reset;
  VNProjectFull changed;
  // A state change can concern something other than the bookmark, so an event for this project
  // counts only once its flag has the wanted value. The slug is passed along too, from the reply
  // when it has one and otherwise from the project found earlier.
  EventWait wait = awaitObject<VNProjectFull>(
      {EvtProjectStateChange}, &EventMsg::DecodeProject, awaited,
      reply.ProjectSlug.empty() ? project->Slug : reply.ProjectSlug,
      [wanted](const VNProjectFull& p) { return p.Bookmarked == wanted; }, &changed);
  if (Error e = waitForEvents(wait)) return e;
  stepOK(x.out);
  return printRecord(x.out, changed, false, displayNothing);
}

}  // namespace vn::cmd
