// Released images: how a command line names one, the `image-releases` group, its completions and
// its displays.
#include <fmt/format.h>

#include "cmd/accounts/members.h"
#include "cmd/display_helpers.h"
#include "cmd/identify.h"
#include "cmd/questions.h"
#include "cmd/releases/releases.h"
#include "cmd/releases/releases_common.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"
#include "vnxxxapi/bckapi/bck_members.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Lines one released image takes as a labelled block, for the pager's page size.
constexpr int kRelImageBlockLines = 13;
constexpr const char* kKindWord = "released image";  // how banners and questions name it

// The members of the released image named first (or those that can be invited), by pseudo.
cli::Completions relImageMembers(const std::vector<std::string>& args, bool toInvite, const std::string& search) {
  cli::Completions out = releases_detail::noFiles();
  // The completion depends on the first argument naming an existing released image. If it is
  // missing, or names none, nothing is offered and no error is shown.
  auto release = genericGetRelImgFromArgs(args, false);
  if (!release) return out;
  auto api = factoryAPI();
  if (!api) return out;
  VNAllMembers all;
  // One call serves both lists: `toInvite` chooses between members and users who can be invited,
  // and `search` is passed to the factory with it.
  if ((*api)->GenericMembersGetAll(release->ID, bckapi::kRelImageMembersTmpl, toInvite, search, all)) return out;
  for (const auto& m : all.Data) out.values.push_back(m.Pseudo);
  return out;
}

}  // namespace

// ---- Identification and record -----------------------------------------------------------------

Result<VNReleaseImageFull> getRelImageFromIdentifier(const std::string& identifier, bool full) {
  // Holds no search logic of its own: identifyObject does the work, and this function tells it how
  // to read one released image by ID and how to list candidates for a filter.
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  // Both lambdas below capture `f` by reference, and it refers to what `api` gives access to, so
  // `kind` must not be kept beyond this call.
  bckapi::VNBCKAPI& f = **api;
  IdentifyKind<VNReleaseImageFull, VNReleaseImage> kind{
      .word = "image",
      .read = [&f](const std::string& id, VNReleaseImageFull& out,
                   const vnhttp::Options& more) { return f.GetReleasedImage(id, out, more); },
      .list =
          [&f](const std::string& filter, std::vector<VNReleaseImage>& candidates) {
            // Candidates are appended, not assigned, so results already gathered survive another
            // listing. On failure the candidates are left as they were.
            VNReleaseImages found;
            if (Error e = f.ListReleasedImages(found, filter)) return e;
            candidates.insert(candidates.end(), found.ReleaseImages.begin(), found.ReleaseImages.end());
            return Error();
          },
  };
  return identifyObject(kind, identifier, full);
}

// A missing argument and an empty one are refused alike, before the factory is asked. `full` is
// handed down: the commands that only need the ID, name or slug pass false.
Result<VNReleaseImageFull> genericGetRelImgFromArgs(const std::vector<std::string>& args, bool full) {
  auto id = getNThArg(1, args, "no image ID argument in the command line",
                      "An image ID is required for the wanted operation, please provide one");
  if (!id) return fail(id.error());
  return getRelImageFromIdentifier(*id, full);
}

// Changes `release` in place, so a caller that needs the old name must copy it first. An
// unreadable flag leaves the record untouched.
Error prepareRelImageStruct(cli::Command& c, VNReleaseImage& release, bool creation) {
  auto name = c.flags().getString("name");
  if (!name) {
    logFlagError("name");
    return name.error();
  }
  // In an update without --name the flag holds kKeepCurrentValue and the name stays; --name "" is
  // a real value and empties it. In a creation the flag's value is taken as it is.
  if (creation || *name != kKeepCurrentValue) release.Name = *name;
  return {};
}

// ---- Completions -------------------------------------------------------------------------------

cli::Completions getListReleasedImagesAsTab(cli::Command&, const std::vector<std::string>&,
                                            const std::string& toComplete) {
  cli::Completions out = releases_detail::noFiles();
  auto api = factoryAPI();
  if (!api) return out;
  VNReleaseImages all;
  // The factory does the narrowing: typing "cam" sends the filter "slug~=cam*", and typing nothing
  // sends "slug~=*".
  if ((*api)->ListReleasedImages(all, "slug~=" + toComplete + "*")) return out;
  for (const auto& r : all.ReleaseImages) out.values.push_back(r.Slug);
  return out;
}

cli::Completions getRelImagesOrUsersToInviteAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                  const std::string& toComplete) {
  // The argument being completed is not in `args`: when that is empty the user is still typing the
  // released image, afterwards its members are proposed.
  if (args.empty()) return getListReleasedImagesAsTab(c, args, toComplete);
  // The typed text is sent as the search, so the factory can narrow the users who can be invited.
  return relImageMembers(args, true, toComplete);
}

cli::Completions getRelImagesOrMembersAsTab(cli::Command& c, const std::vector<std::string>& args,
                                            const std::string& toComplete) {
  if (args.empty()) return getListReleasedImagesAsTab(c, args, toComplete);
  // Unlike the invitation case the search is empty: the request is for the members as a whole,
  // whatever has been typed.
  return relImageMembers(args, false, "");
}

// The roles depend on the kind of object and not on the released image named, so the arguments are
// not looked at.
cli::Completions getRelImagesRolesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return getObjectRolesAsTab(VNCliObjReleaseImage);
}

// ---- Displays ----------------------------------------------------------------------------------

Error _printOneImageReleased(const VNReleaseImageFull& r, bool verbose, bool single, printer::TabWriter& w) {
  if (!verbose) {
    // For a lone record the header is written here; displayRelImages prints it itself and passes
    // single = false.
    if (single) w.println(releases_detail::kReleaseHeader);
    // Released objects are named by their whole UUID, also in lists.
    return w.println(r.ID.toString(), "\t", displayText(r.Slug), "\t", displayText(r.Version), "\t",
                     displayText(r.Parent.Slug));
  }
  // The eleven labelled lines from here to "URL", with the two blank lines displayRelImages puts
  // between blocks, make the 13 of kRelImageBlockLines. Changing either means changing that
  // constant.
  w.println("ID:\t", r.ID.toString());
  w.println("Name:\t", displayText(r.Name));
  w.println("Slug:\t", displayText(r.Slug));
  // The parent is the image the release was made from, shown by both ID and slug; the short form
  // has room for the slug alone.
  w.println("Reference image ID:\t", r.Parent.ID.toString());
  w.println("Reference image slug:\t", displayText(r.Parent.Slug));
  w.println("Distribution ID:\t", r.DistributionID.toString());
  w.println("Architecture:\t", displayText(r.Architecture));
  w.println("Version:\t", displayText(r.Version));
  w.println("Creation time:\t", r.CreatedAt);
  w.println("Update time:\t", r.UpdatedAt);
  Error e = w.println("URL:\t", displayText(r.URL));
  // Tokens and release details are printed when the record was read in full; otherwise the result
  // of the "URL" line is returned.
  if (!r.FullData) return e;
  releases_detail::printTokens(r.ImageAccessTokens, w);
  return releases_detail::printDetailedInfo(r.ReleaseInfo, w);
}

Error displayRelImages(const List<VNReleaseImage>& page, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < page.size(); ++i) {
    // Two blank lines separate the blocks, none precedes the first: a page of three records has
    // four such lines.
    if (verbose && i > 0) {
      w.println();
      w.println();
    }
    // Printed with the first row, so an empty page gets no header from here.
    if (!verbose && i == 0) manageHeaderPrint(releases_detail::kReleaseHeader, w);
    // The list record is converted to the full type so that one function prints both kinds. The
    // first failing write ends the page.
    if (Error e = _printOneImageReleased(releases_detail::asFull<VNReleaseImageFull>(page[i]), verbose, false, w)) {
      return e;
    }
  }
  return {};
}

Error displayOneRelImage(const VNReleaseImageFull& release, bool verbose, printer::TabWriter& w) {
  return _printOneImageReleased(release, verbose, true, w);
}

// ---- Handlers ----------------------------------------------------------------------------------

Error listReleasedImages(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  // Supplies the three parts listPages cannot know: the page request, the place of the records in
  // the reply, and their display. `verbose` is passed to it together with the block height.
  return releases_detail::listPages<VNReleaseImages, VNReleaseImage>(
      x, *verbose, kRelImageBlockLines,
      [&](VNReleaseImages& reply, int page, int perPage) {
        return x.factory().ListReleasedImagesPerPage(reply, page, perPage);
      },
      [](VNReleaseImages& reply) -> List<VNReleaseImage>& { return reply.ReleaseImages; }, displayRelImages);
}

Error getReleasedImage(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  // Asks for the full record, since the tokens and release details are printed only with FullData.
  auto release = genericGetRelImgFromArgs(x.args, true);
  if (!release) return release.error();
  return printRecord(x.out, *release, *verbose, displayOneRelImage);
}

Error updateReleasedImage(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Released image update requested by user --");
  auto release = genericGetRelImgFromArgs(x.args, false);
  if (!release) return release.error();
  // A copy is needed, because prepareRelImageStruct writes the new name into the same record.
  const std::string current = release->Name;
  if (Error e = prepareRelImageStruct(x.cmd, *release, false)) return e;
  // The factory keeps the name a released image was made with: nothing is sent.
  if (release->Name != current) {
    // A warning and not an error: the command still succeeds. It appears only when the name
    // differs, so leaving out --name, or giving the present name, passes silently.
    x.st().cliLogger.warn(
        "The released image name cannot be changed for the moment. It is not implemented by the backend.");
  }
  return {};
}

Error deleteReleasedImage(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "-- Released image deletion requested by user --");
  auto release = genericGetRelImgFromArgs(x.args, false);
  if (!release) return release.error();
  // The question comes after the lookup, so that it shows the slug of the object found and not the
  // text typed by the user.
  auto go = confirmBeforeDelete(x.cmd, kKindWord, displayText(release->Slug));
  if (!go) return go.error();
  // A refusal is a normal end: nothing is sent and the command succeeds.
  if (!*go) return {};
  x.out.CustomColorPrint(
      "RESET", fmt::format("Requesting the factory to delete the image \"{}\"...\t", displayText(release->Slug)));
  VNReleaseImageFull deleted;
  // The request uses the UUID of the record that was confirmed, so the identifier is not resolved
  // a second time.
  if (Error e = stepResult(x.out, x.factory().DeleteReleasedImage(release->ID.toString(), &deleted))) return e;
  return printRecord(x.out, deleted, false, displayNothing);
}

namespace {

// Describes released images to the shared member commands: object kind, wording, and how to find
// the object from the arguments. The static is built on the first call and lives on, so the
// returned reference stays valid.
const releases_detail::MemberKind& memberKind() {
  static const releases_detail::MemberKind k{
      VNCliObjReleaseImage, kKindWord,
      [](const std::vector<std::string>& args) -> Result<std::pair<std::string, UUID>> {
        // The short record is enough, as only its name and ID are passed on.
        auto release = genericGetRelImgFromArgs(args, false);
        if (!release) return fail(release.error());
        return std::pair<std::string, UUID>(release->Name, release->ID);
      }};
  return k;
}

}  // namespace

// The five member handlers differ in the MemberOp alone; the rest is runMembers working with the
// description from memberKind().
Error getReleasedImageMembers(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::list);
}
Error addReleasedImageMembers(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::add);
}
Error updateReleasedImageMembers(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::update);
}
Error deleteReleasedImageMembers(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::remove);
}
Error quitReleasedImageMember(Ctx& x) {
  return releases_detail::runMembers(x, memberKind(), releases_detail::MemberOp::quit);
}

// ---- The tree ----------------------------------------------------------------------------------

void initRelImgCmd(cli::Command& root) {
  // `add` returns the stored command, and the later calls hang their subcommands on this
  // reference.
  auto& group = add(root, {.use = "image-releases", .shortHelp = "Images releases commands group"});

  // A list takes no object, so it has no argument completion, unlike the get, update and delete
  // commands below.
  addVerbose(add(group, {.use = "list",
                         .aliases = {"ls"},
                         .shortHelp = "List the released images from the infrastructure",
                         .run = listReleasedImages}));

  addVerbose(add(group, {.use = "get <image-ID>",
                         .shortHelp = "Get the properties of a released image",
                         .run = getReleasedImage,
                         .needs = need::completeArgs,
                         .completeArgs = getListReleasedImagesAsTab}));

  auto& update = add(group, {.use = "update <image-ID>",
                             .aliases = {"upd"},
                             .shortHelp = "Update a released image settings",
                             .run = updateReleasedImage,
                             .needs = need::completeArgs | need::events,
                             .completeArgs = getListReleasedImagesAsTab});
  // The default is kKeepCurrentValue and not "", so that prepareRelImageStruct can tell a name
  // left out from one meant to be empty.
  update.flags().String("name", "n", kKeepCurrentValue, "[Optional] Image release name");

  // deleteReleasedImage asks through confirmBeforeDelete, which goes on without a question when a
  // --force flag of the command is set.
  addForce(add(group, {.use = "delete <image-ID>",
                       .aliases = {"del"},
                       .shortHelp = "Delete a released image",
                       .run = deleteReleasedImage,
                       .needs = need::completeArgs | need::events,
                       .completeArgs = getListReleasedImagesAsTab}));

  // The designated initializers must keep the order in which the structure declares its fields.
  // `toInvite` and `members` stay separate because adding proposes people outside the object,
  // while the other completion proposes those already in it.
  releases_detail::addMembersGroup(group, "img-rel-ID", kKindWord,
                                   {.list = getReleasedImageMembers,
                                    .add = addReleasedImageMembers,
                                    .update = updateReleasedImageMembers,
                                    .remove = deleteReleasedImageMembers,
                                    .quit = quitReleasedImageMember,
                                    .objects = getListReleasedImagesAsTab,
                                    .toInvite = getRelImagesOrUsersToInviteAsTab,
                                    .members = getRelImagesOrMembersAsTab,
                                    .roles = getRelImagesRolesAsTab});
}

}  // namespace vn::cmd
