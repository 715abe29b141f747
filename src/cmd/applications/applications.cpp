// The application list, one application's view and the services catalogue.
#include "cmd/applications/applications.h"

#include "cmd/display_helpers.h"
#include "cmd/projects/projects.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

Error listApplications(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto project = x.text("project");
  if (!project) return project.error();
  auto bookmarked = x.flag("bookmarked");
  if (!bookmarked) return bookmarked.error();
  auto [types, typeErr] = getAppTypesFromFlag(x.cmd);
  if (typeErr) return typeErr;

  std::string projectID;
  if (!project->empty()) {
    auto p = getProjectFromIdentifier(*project, false);
    if (!p) return p.error();
    projectID = p->ID.toString();
  }

  printer::PrintPagesParam<ListPage<VNApplication>> param;
  param.Verbose = *verbose;
  param.NbLinesPerObj = kAppBlockLines;
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<VNApplication>>> {
    // What the pages shown so far hold goes out before the next one is asked for: a long list
    // then costs the memory of one page, not of the whole table.
    x.out.ForceFlush();
    VNApplications reply;
    if (Error e = x.factory().ApplicationsListByTypePage(reply, projectID, types, page, perPage, *bookmarked))
      return fail(e);
    printer::Page<ListPage<VNApplication>> got;
    got.paging = {reply.Page, reply.PerPage, reply.TotalEntries};
    got.data.items = std::move(reply.Apps);
    return got;
  };
  param.DisplayCB = [](const ListPage<VNApplication>& p, bool v, printer::TabWriter& w) {
    return displayApps(p.items, v, w);
  };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

Error getApplication(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto app = genericGetAppFromArgs(x.cmd, x.args, true);
  if (!app) return app.error();
  return printRecord(x.out, *app, *verbose, displayOneAppFull);
}

Error vnServices(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  bckapi::VNBCKServices services;
  if (Error e = x.factory().VNServicesGet(services)) return e;
  // The catalogue lists what an application can use: shown whole, every entry counts as used.
  for (auto& [name, s] : services) s.Used = true;
  return printRecord(x.out, services, *verbose, printServices);
}

}  // namespace vn::cmd
