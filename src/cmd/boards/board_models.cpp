// Board models: how a command line names one, the `board-models` commands, their completions
// and their displays.
#include <algorithm>

#include "cmd/accounts/members.h"
#include "cmd/boards/boards.h"
#include "cmd/boards/boards_common.h"
#include "cmd/display_helpers.h"
#include "cmd/identify.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "vnxxxapi/bckapi/bck_init.h"
#include "vnxxxapi/bckapi/bck_members.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Lines one board model takes as a labelled block, for the pager's page size.
constexpr int kModelBlockLines = 9;

// The columns must stay in the order of the cells that the non-verbose branch of
// _printOneBoardModel writes.
const char* const kModelHeader = "ID\t Name\t Category\t Arch.\t Virtual";
const char* const kNotSet = "[Not set]";
const char* const kKindWord = "board-model";  // how the membership banners name the object

// Gives fields that may be empty a visible placeholder, so that a column or a labelled line is
// never left blank.
std::string orNotSet(const std::string& s) { return s.empty() ? kNotSet : displayText(s); }

// Starting point of the completions here: no values, and a directive that keeps the shell from
// falling back to file names. A function that fails midway returns it as it is, because a
// completion has no way to report an error to the user.
cli::Completions none() {
  cli::Completions out;
  out.directive = cli::CompNoFileComp;
  return out;
}

// The members of the model named first (or those that can be invited), by pseudo.
cli::Completions modelMembers(const std::vector<std::string>& args, bool toInvite, const std::string& search) {
  cli::Completions out = none();
  // The model is looked up from the first argument exactly as the handlers do it, so whatever
  // identifier a command accepts also works while completing its member argument.
  auto model = genericGetBoardModelFromArgs(args);
  if (!model) return out;
  auto api = factoryAPI();
  if (!api) return out;
  VNAllMembers all;
  // toInvite selects between users who could be added and present members, while search is handed
  // on to the factory. Names are appended only after the call succeeded, so a failed one offers
  // nothing.
  if ((*api)->GenericMembersGetAll(model->ID, bckapi::kBoardModelMembersTmpl, toInvite, search, all)) return out;
  for (const auto& m : all.Data) out.values.push_back(m.Pseudo);
  return out;
}

// The format is known only at run time, hence fmt::runtime, which gives up the compile-time check:
// a format with more placeholders than the one argument throws. No line end is added here, so each
// format passed in carries its own "\n".
void banner(printer::VNPrinter& out, const char* format) {
  out.CustomColorPrint("RESET", fmt::format(fmt::runtime(format), kKindWord));
}

}  // namespace

// ---- Identification ----------------------------------------------------------------------------

Result<VNModelBoard> getModelBoardFromIdentifier(const std::string& identifier) {
  // An empty identifier succeeds with a default-constructed model and no request to the factory. A
  // caller that needs a real model has to rule out the empty text itself; getBoardFromIdentifier
  // has no such shortcut.
  if (identifier.empty()) return VNModelBoard{};
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  // The lambdas below capture f by reference. That holds because kind is used up by identifyObject
  // before this function returns, while api is still alive.
  bckapi::VNBCKAPI& f = **api;
  // This holds what is particular to board models: how to read one by ID, how to list candidates
  // for a filter, how to judge them and what to say when nothing fits. The search itself is in
  // identifyObject, shared with getBoardFromIdentifier.
  IdentifyKind<VNModelBoard> kind{
      .word = "board model",
      .read = [&f](const std::string& id, VNModelBoard& out,
                   const vnhttp::Options& more) { return f.BoardModelGet(id, out, more); },
      .list =
          [&f](const std::string& filter, std::vector<VNModelBoard>& candidates) {
            // The reply goes to a list of its own and is then appended, so candidates already in
            // the vector are kept and a failed call adds none.
            List<VNModelBoard> found;
            if (Error e = f.VNBoardModelsList(found, filter)) return e;
            candidates.insert(candidates.end(), found.begin(), found.end());
            return Error();
          },
      .judge = boards_detail::judgeEachAttempt<VNModelBoard>("board model", identifier),
      .unmatched = [](const std::string& id) { return boards_detail::notIdentified("board model", id); },
  };
  // The last argument is fixed at false here, whereas getBoardFromIdentifier lets its caller
  // choose it.
  return identifyObject(kind, identifier, false);
}

// Common entry of the handlers that work on an existing model. Positions count from 1, so the
// model is the first argument and, in the members commands, the member comes after it.
Result<VNModelBoard> genericGetBoardModelFromArgs(const std::vector<std::string>& args) {
  auto id = getNThArg(1, args, "no board model ID argument in the command line",
                      "an board model ID is required for the wanted operation, please provide one");
  if (!id) return fail(id.error());
  return getModelBoardFromIdentifier(*id);
}

// ---- Completions -------------------------------------------------------------------------------

cli::Completions getBoardModelsOfCategoriesAsTab(const std::vector<std::string>& categories) {
  cli::Completions out = none();
  auto api = factoryAPI();
  if (!api) return out;
  std::string filter;
  // Joins the categories into one filter: two categories A and B give "category=A OR category=B".
  // The separator goes in only once the filter has content, so it never leads or trails, and an
  // empty list of categories leaves the filter empty.
  for (const auto& c : categories) {
    if (!filter.empty()) filter += " OR ";
    filter += "category=" + c;
  }
  List<VNModelBoard> found;
  if ((*api)->VNBoardModelsList(found, filter)) return out;
  // Slugs are offered here, whereas the board completions in boards.cpp offer names.
  for (const auto& m : found) out.values.push_back(m.Slug);
  return out;
}

// The arguments and the text typed so far are ignored: the whole list for the category is
// returned, whatever the prefix.
cli::Completions getListRTMBoardModelsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return getBoardModelsOfCategoriesAsTab({VNBoardTypeRTM});
}

// Also completes --board-model of `boards add`, which creates boards of this category.
cli::Completions getListOTABoardModelsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return getBoardModelsOfCategoriesAsTab({VNBoardTypeOTA});
}

cli::Completions getFullListBoardModelsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  // The categories are spelled out rather than left unfiltered, so a further category has to be
  // added here before its models are offered.
  return getBoardModelsOfCategoriesAsTab({VNBoardTypeRTM, VNBoardTypeOTA, VNBoardTypeDEV});
}

// The roles depend on the kind of object, not on the model already typed, so the adding and
// updating of members share this completion.
cli::Completions getModelBoardsRolesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  return getObjectRolesAsTab(VNCliObjModelBoard);
}

cli::Completions getModelBoardOrMemberToInviteAsTab(cli::Command& c, const std::vector<std::string>& args,
                                                    const std::string& toComplete) {
  // args holds the arguments already complete. While it is empty the user is still typing the
  // model; once it holds, say, "m1", the next word is a member, and m1 tells whose candidates to
  // fetch.
  if (args.empty()) return getFullListBoardModelsAsTab(c, args, toComplete);
  // Candidates are people who can be invited, and the text typed so far goes along as the search,
  // so the factory can narrow the answer.
  return modelMembers(args, true, toComplete);
}

cli::Completions getModelBoardOrMember(cli::Command& c, const std::vector<std::string>& args,
                                       const std::string& toComplete) {
  if (args.empty()) return getFullListBoardModelsAsTab(c, args, toComplete);
  // Here the candidates are the present members, as a role change or a removal needs. The search
  // text is left empty, so the typed prefix plays no part in the request.
  return modelMembers(args, false, "");
}

// ---- Displays ----------------------------------------------------------------------------------

Error _printOneBoardModel(const VNModelBoard& m, bool verbose, bool single, printer::TabWriter& w) {
  // Computed once because both layouts end with it, as a table cell or as the last labelled line.
  const char* virt = m.Virtual ? "true" : "false";
  if (!verbose) {
    // A single record brings its own header. In a list the header comes from displayBoardModels,
    // which passes single as false, so it is not repeated above every row.
    if (single) w.println(kModelHeader);
    return w.println(UUIDFormat(single, m.ID), "\t", displayText(m.Name), "\t", displayText(m.Category), "\t",
                     orNotSet(m.Archi), "\t", virt);
  }
  // The labelled block is nine lines, from ID to Virtual, which is the number kModelBlockLines
  // gives the pager. A line added or removed here must be matched there.
  w.println("ID:\t", m.ID.toString());
  w.println("Name:\t", displayText(m.Name));
  w.println("Slug:\t", displayText(m.Slug));
  w.println("External ID:\t", orNotSet(m.ExternalID));
  w.println("Creation time:\t", m.CreatedAt);
  w.println("Update time:\t", m.UpdatedAt);
  w.println("Category:\t", displayText(m.Category));
  w.println("Architecture:\t", orNotSet(m.Archi));
  return w.println("Virtual:\t", virt);
}

Error displayBoardModels(const List<VNModelBoard>& models, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < models.size(); ++i) {
    // Blank lines go between blocks, so three models give two of them and none trails at the end.
    if (verbose && i > 0) w.println();
    // The header waits for the first row, so an empty list prints nothing at all.
    if (!verbose && i == 0) manageHeaderPrint(kModelHeader, w);
    // The first row that fails ends the display; the rows before it have already been handed to
    // the writer.
    if (Error e = _printOneBoardModel(models[i], verbose, false, w)) return e;
  }
  return {};
}

// Fixes single to true, which gives the function the shape printRecord expects of a display.
Error displayOneBoardModel(const VNModelBoard& model, bool verbose, printer::TabWriter& w) {
  return _printOneBoardModel(model, verbose, true, w);
}

// ---- Handlers ----------------------------------------------------------------------------------

Error listBoardModels(Ctx& x) {
  // The paging and the category filter live in listByCategory, shared with listBoards. This call
  // supplies what differs: the request for one page, the way to reach the models inside the reply,
  // and the display.
  return boards_detail::listByCategory<VNModelBoards, VNModelBoard>(
      x, kModelBlockLines,
      [&](VNModelBoards& reply, int page, int perPage, const std::string& filter) {
        return x.factory().VNBoardModelsListByPage(reply, page, perPage, filter);
      },
      [](VNModelBoards& reply) -> List<VNModelBoard>& { return reply.ModelBoards; }, displayBoardModels);
}

Error getBoardModel(Ctx& x) {
  // The flag is read first, so a problem with it ends the command before any request is made.
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto model = genericGetBoardModelFromArgs(x.args);
  if (!model) return model.error();
  return printRecord(x.out, *model, *verbose, displayOneBoardModel);
}

Error addBoardModel(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------ Board model creation requested by user -----");
  auto name = getNThArg(1, x.args, "no board model ID argument in the command line",
                        "an board model ID is required for the wanted operation, please provide one");
  if (!name) return name.error();
  // The line is left open after a tab, without a line end, so that the outcome of the step can
  // follow on the same line. The name is cleaned up by displayText for the terminal alone; the
  // request carries it as typed.
  x.out.CustomColorPrint("RESET", fmt::format("Creation of \"{}\" board model...\t", displayText(*name)));
  VNModelBoard model;
  model.Name = *name;
  // The category is set here and not asked from the user, in line with the help text. Fields not
  // assigned keep their defaults.
  model.Category = VNBoardTypeOTA;
  VNModelBoard created;
  return stepResult(x.out, x.factory().BoardModelCreate(&model, &created));
}

Error delBoardModel(Ctx& x) {
  x.out.CustomColorPrintLn("RESET", "------ Board model deletion requested by user -----");
  auto model = genericGetBoardModelFromArgs(x.args);
  if (!model) return model.error();
  // Three outcomes are told apart: an error is returned, a refusal ends the command successfully
  // with nothing deleted, and only a go-ahead reaches the request.
  auto go = confirmBeforeDelete(x.cmd, "board model", displayText(model->Slug));
  if (!go) return go.error();
  if (!*go) return {};
  x.out.CustomColorPrint("RESET", fmt::format("Deletion of \"{}\" board model...\t", displayText(model->Name)));
  VNModelBoard deleted;
  // The request uses the ID found before the question was asked, not the text the user typed, so
  // the model that was confirmed is the one deleted.
  return stepResult(x.out, x.factory().BoardModelDelete(&deleted, model->ID));
}

Error getBoardModelMembers(Ctx& x) {
  // The members handlers share one pattern: turn the first argument into a model, then hand the
  // object kind and the model's ID to the common member functions, which do the rest for any kind
  // of object.
  auto model = genericGetBoardModelFromArgs(x.args);
  if (!model) return model.error();
  return membersList(x, VNCliObjModelBoard, model->ID);
}

Error addBoardModelMembers(Ctx& x) {
  // The banner comes before the lookup, so it is printed even when the model cannot be found.
  banner(x.out, "-- Addition of members in {} requested by user --\n");
  auto model = genericGetBoardModelFromArgs(x.args);
  if (!model) return model.error();
  // x.args is passed whole, with the model still in front, so the member is not at position one
  // for membersAdd. The name goes with the ID, which is what identifies the model.
  return membersAdd(x, x.args, VNCliObjModelBoard, model->Name, model->ID);
}

Error updateBoardModelMembers(Ctx& x) {
  banner(x.out, "-- Modification of member roles in {} requested by user --\n");
  auto model = genericGetBoardModelFromArgs(x.args);
  if (!model) return model.error();
  // Same hand-over as for an addition: the full arguments, and a model already resolved to its
  // name and ID.
  return membersUpdate(x, x.args, VNCliObjModelBoard, model->Name, model->ID);
}

Error delBoardModelMembers(Ctx& x) {
  banner(x.out, "-- Deletion of member from {} requested by user --\n");
  auto model = genericGetBoardModelFromArgs(x.args);
  if (!model) return model.error();
  return membersDelete(x, x.args, VNCliObjModelBoard, model->Name, model->ID);
}

Error quitModelBoardMember(Ctx& x) {
  auto model = genericGetBoardModelFromArgs(x.args);
  if (!model) return model.error();
  // Neither the context nor the arguments are passed on: leaving concerns the user who runs the
  // command, so the model is all that is needed.
  return membersBye(VNCliObjModelBoard, model->Name, model->ID);
}

// ---- The tree ----------------------------------------------------------------------------------

void initBoardModelsCmd(cli::Command& root) {
  // add returns the command it has just attached, which is how the subcommands below find their
  // parent.
  auto& models = add(root, {.use = "board-models", .shortHelp = "Board models commands group"});

  auto& list = add(models, {.use = "list",
                            .shortHelp = "List the supported board models in velnora infrastructure",
                            .longHelp = "List the supported board models for tests and deployments in velnora "
                                        "infrastructure",
                            .run = listBoardModels});
  addVerbose(list);
  list.flags().String("category", "c", "", "[Optional] Specify the category wanted for the board model list (OTA|RTM)");

  // getBoardModel reads the "verbose" flag, so the flag has to be declared on this command.
  addVerbose(add(models, {.use = "get <model-ID>",
                          .shortHelp = "Get the properties of a board model",
                          .run = getBoardModel,
                          .needs = need::completeArgs,
                          .completeArgs = getFullListBoardModelsAsTab}));

  // No completion is set: the argument is the name of a model that does not exist yet.
  add(models, {.use = "add <model-ID>",
               .shortHelp = "Add a new board model in the factory (uniquely OTA category for the moment)",
               .longHelp = "Add a new board model in the factory (uniquely OTA category for the moment).\nThe user "
                           "uniquely needs to give the name of the new board model as argument ('<model-ID>' here).",
               .run = addBoardModel});

  addForce(add(models, {.use = "delete <model-ID>",
                        .aliases = {"del"},
                        .shortHelp = "Delete a board model in the factory (uniquely OTA category)",
                        .run = delBoardModel,
                        .needs = need::completeArgs,
                        .completeArgs = getFullListBoardModelsAsTab}));

  auto& members = add(models, {.use = "members", .shortHelp = "Members sub-commands group"});
  // Most of the members texts come from this shared builder; the add command below spells out its
  // own.
  const MemberCmdTexts t = memberCmdTexts("model-ID", kKindWord);
  addVerbose(add(members, {.use = t.listUse,
                           .aliases = {"get"},
                           .shortHelp = t.listShort,
                           .run = getBoardModelMembers,
                           .needs = need::completeArgs,
                           .completeArgs = getFullListBoardModelsAsTab}));

  // Both needs are stated because two things are completed: the arguments, as a model and then a
  // person, and the value of --role.
  auto& addCmd = add(members, {.use = "add <model-ID> <member-ID> --role=<role>",
                               .shortHelp = "Add a user, or a team, as member of the board-model",
                               .longHelp = "Add the user, or the team, <member-ID> as member of the board-model "
                                           "<model-ID> and with the role(s) <role>",
                               .run = addBoardModelMembers,
                               .needs = need::completeArgs | need::completeFlags,
                               .completeArgs = getModelBoardOrMemberToInviteAsTab});
  // A slice flag, so that repeating it gathers several roles for the same member.
  addCmd.flags().StringSlice("role", "r", {},
                             "[Mandatory] Role to give to the user that will be added. This flag can be set several "
                             "times, if several roles are needed");
  requireFlag(addCmd, "role");
  completeFlag(addCmd, "role", getModelBoardsRolesAsTab);

  auto& update = add(members, {.use = t.updateUse,
                               .shortHelp = t.updateShort,
                               .longHelp = t.updateLong,
                               .run = updateBoardModelMembers,
                               .needs = need::completeArgs | need::completeFlags,
                               .completeArgs = getModelBoardOrMember});
  update.flags().StringSlice("role", "r", {},
                             "[Mandatory] New roles to give to the specified member. This flag can be set several "
                             "times, if several roles are needed");
  completeFlag(update, "role", getModelBoardsRolesAsTab);

  // The completion offers present members after the model, since somebody who is not a member
  // cannot be removed.
  addForce(add(members, {.use = t.deleteUse,
                         .shortHelp = t.deleteShort,
                         .longHelp = t.deleteLong,
                         .run = delBoardModelMembers,
                         .needs = need::completeArgs,
                         .completeArgs = getModelBoardOrMember}));

  // One argument is enough here, so the completion lists models and never goes on to members.
  add(members, {.use = t.quitUse,
                .aliases = {"leave", "bye"},
                .shortHelp = t.quitShort,
                .run = quitModelBoardMember,
                .needs = need::completeArgs,
                .completeArgs = getFullListBoardModelsAsTab});
}

}  // namespace vn::cmd
