// The image list, one image's view, and the creation, update and deletion of an image with
// their waits on the factory's image events.
#include "cmd/images/images.h"

#include <algorithm>

#include <fmt/format.h>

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

// Lines one image takes as a labelled block in the list, for the pager's page size.
constexpr int kImageBlockLines = 27;

void banner(printer::VNPrinter& out, const char* text) { out.CustomColorPrintLn("RESET", text); }
// A step line stays open (it ends in a tab) until its mark completes it.
void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

// The types a list asks for: "tamrisk" is the command line's word for "external"; each once.
std::vector<std::string> listTypes(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (std::string t : given) {
    if (t == "tamrisk") t = VNProjectTypeExternal;
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

// A wait for `name` about the image of slug `slug` (the update and deletion events are matched
// by slug); the event's image goes into *received.
EventWait awaitImageSlug(const char* name, const std::string& slug, const UUID& id, VNImage* received) {
  EventWait w;
  w.names = {name};
  w.identifier = slug;
  w.awaited = id;
  w.accept = [slug, received](const EventMsg& m) -> Result<bool> {
    auto [image, err] = m.DecodeImage();
    if (err) return fail(err);
    if (image.Slug != slug) return false;
    *received = std::move(image);
    return true;
  };
  return w;
}

bool nonblocking() { return state().settings.getBool("nonblocking"); }

}  // namespace

// ---- Events --------------------------------------------------------------------------------------

Error initEventImages(Ctx&) { return CLIRegisterToMultipleEvents({EvtImageAdd, EvtImageDelete, EvtImageStateChange}); }

Error initEventBuildAndImage(Ctx& x) {
  if (Error e = initEventImages(x)) return e;
  return CLIRegisterToMultipleEvents({EvtImageBuildInfo, EvtImageBuildSubtaskInfo});
}

Error initEventReleaseImage(Ctx& x) {
  if (Error e = initEventImages(x)) return e;
  return CLIRegisterToMultipleEvents({EvtReleaseImageStateChange});
}

// ---- Handlers ----------------------------------------------------------------------------------

Error listImages(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto project = x.text("project");
  if (!project) return project.error();
  auto given = x.list("type");
  if (!given) return given.error();
  const std::vector<std::string> types = listTypes(*given);

  std::string projectID;
  if (!project->empty()) {
    auto p = getProjectFromIdentifier(*project, false);
    if (!p) return p.error();
    projectID = p->ID.toString();
  }

  printer::PrintPagesParam<ListPage<VNImage>> param;
  param.Verbose = *verbose;
  param.NbLinesPerObj = kImageBlockLines;
  param.GetPageCB = [&](int page, int perPage) -> Result<printer::Page<ListPage<VNImage>>> {
    // What was shown so far goes out before the next page is fetched: a long list costs the
    // memory of one page.
    x.out.ForceFlush();
    VNImages reply;
    if (Error e = x.factory().ImagesListByTypesPerPage(reply, projectID, types, page, perPage)) return fail(e);
    printer::Page<ListPage<VNImage>> got;
    got.paging = {reply.Page, reply.PerPage, reply.TotalEntries};
    got.data.items = std::move(reply.Images);
    return got;
  };
  param.DisplayCB = [](const ListPage<VNImage>& p, bool v, printer::TabWriter& w) {
    return displayImages(p.items, v, w);
  };
  return x.out.InteractivelyPrintPages(param, x.st().settings.getBool("noheader"));
}

Error getImage(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto image = genericGetImgFromArgs(x.args, true);
  if (!image) return image.error();
  return printRecord(x.out, *image, *verbose, displayOneImage);
}

Error addImage(Ctx& x) {
  banner(x.out, "-- Image creation requested by user --");
  if (Error e = displayWarnIfFactoryTooOldForMkosi(x.cmd)) return e;
  VNImageFull image;
  if (Error e = prepareImageStruct(x.cmd, image, true, false)) return e;
  auto& log = x.st().cliLogger;
  log.infof("Asking for the creation of the image: \"{}\"", image.Name);
  log.debugf("Asking for the creation of the image: {}", imageForLog(image));

  step(x.out, fmt::format("Creation of \"{}\" image...\t", displayText(image.Name)));
  VNImageFull created;
  VNImage received;
  Error e = requestAndWait(
      [&]() -> Error {
        if (Error e = x.factory().ImageCreate(&image, &created)) return e;
        return printRecord(x.out, created, false, displayNothing);
      },
      [&] {
        return awaitObject<VNImage>({EvtImageAdd}, &EventMsg::DecodeImage, created.ID, created.Slug, {}, &received);
      });
  if (e) return e;
  if (!nonblocking()) {
    if (Error e = printRecord(x.out, received, false, displayNothing)) return e;
  }
  return x.out.CustomColorPrintLn("RESET",
                                  fmt::format("Slug of the created {}: {}", "image", displayText(created.Slug)));
}

Error updateImage(Ctx& x) {
  banner(x.out, "-- Image update requested by user --");
  auto image = genericGetImgFromArgs(x.args, true);
  if (!image) return image.error();
  if (Error e = displayWarnIfFactoryTooOldForMkosi(x.cmd)) return e;
  if (Error e = prepareImageStruct(x.cmd, *image, false, false)) return e;
  auto& log = x.st().cliLogger;
  log.infof("Asking for the update of the image: \"{}\"", image->Name);
  log.debugf("Asking for the update of the image: {}", imageForLog(*image));

  VNImageFull updated;
  VNImage received;
  Error e = requestAndWait(
      [&]() -> Error {
        if (Error e = x.factory().ImageUpdate(image->ID.toString(), &*image, &updated)) return e;
        if (Error e = printRecord(x.out, updated, false, displayNothing)) return e;
        step(x.out, fmt::format("Update of \"{}\" image...\t", displayText(image->Name)));
        return {};
      },
      [&] {
        // A reply without its slug would leave nothing to wait for: the image's own stands.
        const std::string slug = updated.Slug.empty() ? image->Slug : updated.Slug;
        return awaitImageSlug(EvtImageStateChange, slug, updated.ID.isNil() ? image->ID : updated.ID, &received);
      });
  if (e) return e;
  if (nonblocking()) return {};
  return printRecord(x.out, received, false, displayNothing);
}

Error deleteImage(Ctx& x) {
  banner(x.out, "-- Image deletion requested by user --");
  auto image = genericGetImgFromArgs(x.args, false);
  if (!image) return image.error();
  step(x.out, fmt::format("Deletion of \"{}\" image...\t", image->ID.toString()));
  auto go = confirmBeforeDelete(x.cmd, "image", displayText(image->Slug));
  if (!go) return go.error();
  if (!*go) return {};

  VNImageFull deleted;
  VNImage received;
  Error e = requestAndWait(
      [&]() -> Error {
        if (Error e = x.factory().ImageDelete(image->ID.toString(), &deleted)) return e;
        return printRecord(x.out, deleted, false, displayNothing);
      },
      [&] {
        const std::string slug = deleted.Slug.empty() ? image->Slug : deleted.Slug;
        return awaitImageSlug(EvtImageDelete, slug, deleted.ID.isNil() ? image->ID : deleted.ID, &received);
      });
  if (e) return e;
  if (nonblocking()) return {};
  return printRecord(x.out, received, false, displayNothing);
}

}  // namespace vn::cmd
