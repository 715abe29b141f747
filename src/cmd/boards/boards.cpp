// Boards: how a command line names one, the `boards` commands and their completions.
#include <sys/stat.h>

#include <cerrno>

#include "cmd/boards/boards.h"
#include "cmd/boards/boards_common.h"
#include "cmd/display_helpers.h"
#include "cmd/events.h"
#include "cmd/identify.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/files.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Lines one board takes as a labelled block, for the pager's page size.
constexpr int kBoardBlockLines = 14;

// The private key is readable by its owner only. Whatever stood at its path is replaced, a link
// included: the key never goes where a link points.
constexpr utils::WriteMode kPrivateKeyFile{0600, false, false, false};

// banner ends its line while step leaves it open, so that the outcome of the work can be written
// after the step's text.
void banner(printer::VNPrinter& out, const char* text) { out.CustomColorPrintLn("RESET", text); }
void step(printer::VNPrinter& out, const std::string& text) { out.CustomColorPrint("RESET", text); }

// Shared by genericGetBoardFromArgs, where the argument names an existing board, and by addBoard,
// where it is the name of the new one.
Result<std::string> boardArg(const std::vector<std::string>& args) {
  return getNThArg(1, args, "no board ID argument in the command line",
                   "an board ID is required for the wanted operation, please provide one");
}

// Any failure gives an empty completion instead of an error, as there is nowhere to show one while
// the user is typing.
cli::Completions boardNames(const std::string& filter) {
  cli::Completions out;
  out.directive = cli::CompNoFileComp;
  auto api = factoryAPI();
  if (!api) return out;
  List<VNBoard> all;
  if ((*api)->VNBoardsGet(all, filter)) return out;
  for (const auto& b : all) out.values.push_back(b.Name);
  return out;
}

// The default key file is named after the board's slug, in the current directory; a slug that
// would name anything else (or nothing) is not used.
Result<std::string> defaultKeyPath(const std::string& slug) {
  // A slash would lead into another directory, and a NUL would end the path early once it reaches
  // the system. A slug such as "gate-1" passes and gives "gate-1-private.key", while "a/b" is
  // refused.
  if (slug.empty() || slug == "." || slug == ".." || slug.find('/') != std::string::npos ||
      slug.find('\0') != std::string::npos) {
    return failf(
        "the slug '{}' of the created board cannot name its private key file, please choose the file with "
        "'--output-file'",
        displayText(slug));
  }
  return slug + "-private.key";
}

// The public key of --public-key-file, or "" without one.
Result<std::string> readPublicKey(const std::string& path) {
  if (path.empty()) return std::string();
  struct stat st {};
  // errno is looked at only after stat has failed, when it is meaningful. A missing file gets its
  // own message; any other failure, such as a denied directory, goes on to readFileText, which
  // reports it.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return failf("the given public key file does not exist");
  return utils::readFileText(path);
}

// The awaited board reached a state in which the device-management server takes it.
bool admitted(const VNBoardFull& b) {
  // Either status ends the wait in addBoard; an event with a different one leaves it waiting.
  return b.ServerStatus == VNBoardProdServerStatusAccepted || b.ServerStatus == VNBoardProdServerStatusPreauthorized;
}

}  // namespace

// ---- Identification ----------------------------------------------------------------------------

Result<VNBoardFull> getBoardFromIdentifier(const std::string& identifier, bool full) {
  auto api = factoryAPI();
  if (!api) return fail(api.error());
  bckapi::VNBCKAPI& f = **api;
  // Two types are involved: reading by ID gives the detailed VNBoardFull, while listing gives the
  // lighter VNBoard. The candidates, and the judge that looks at them, therefore work on VNBoard,
  // although the function returns a VNBoardFull.
  IdentifyKind<VNBoardFull, VNBoard> kind{
      .word = "board",
      .read = [&f](const std::string& id, VNBoardFull& out,
                   const vnhttp::Options& more) { return f.BoardGet(id, out, more); },
      .list =
          [&f](const std::string& filter, std::vector<VNBoard>& candidates) {
            // Collected apart and appended only on success, so a failed request leaves the
            // candidates as they were.
            List<VNBoard> found;
            if (Error e = f.VNBoardsGet(found, filter)) return e;
            candidates.insert(candidates.end(), found.begin(), found.end());
            return Error();
          },
      .judge = boards_detail::judgeEachAttempt<VNBoard>("board", identifier),
      .unmatched = [](const std::string& id) { return boards_detail::notIdentified("board", id); },
  };
  // full comes from the caller: showing and updating a board ask for it because they work on the
  // authentications, while a deletion needs no more than the slug, the name and the ID.
  return identifyObject(kind, identifier, full);
}

Result<VNBoardFull> genericGetBoardFromArgs(const std::vector<std::string>& args, bool full) {
  auto id = boardArg(args);
  if (!id) return fail(id.error());
  return getBoardFromIdentifier(*id, full);
}

// ---- Completions -------------------------------------------------------------------------------

cli::Completions getOTAListBoardsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  // The explicit std::string makes + a concatenation, which two plain character pointers would not
  // allow.
  return boardNames(std::string("category=") + VNBoardTypeOTA);
}

cli::Completions getFullListBoardsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&) {
  // No category is named, so `boards get` can complete any board, whereas deletion and update
  // offer OTA boards alone.
  return boardNames("");
}

// ---- Handlers ----------------------------------------------------------------------------------

Error initEventBoard(Ctx&) { return CLIRegisterToMultipleEvents({EvtBoardAdd, EvtBoardDelete, EvtBoardStateChange}); }

Error listBoards(Ctx& x) {
  // Counterpart of listBoardModels: the same shared paging, with the boards' own request, access
  // to the reply and display.
  return boards_detail::listByCategory<VNBoards, VNBoard>(
      x, kBoardBlockLines,
      [&](VNBoards& reply, int page, int perPage, const std::string& filter) {
        return x.factory().VNBoardsListByPage(reply, page, perPage, filter);
      },
      [](VNBoards& reply) -> List<VNBoard>& { return reply.Boards; }, displayBoards);
}

Error getBoard(Ctx& x) {
  auto verbose = x.flag("verbose");
  if (!verbose) return verbose.error();
  auto fullKeys = x.flag("full-public-keys");
  if (!fullKeys) return fullKeys.error();
  // The full record is asked for because the authentications are used just below.
  auto board = genericGetBoardFromArgs(x.args, true);
  if (!board) return board.error();
  if (!*fullKeys) {
    // The reference matters: the keys are shortened in the local record before it is printed, and
    // a copy would leave them long. Nothing is sent back to the factory, so its own keys are
    // untouched.
    for (auto& a : board->Auths) a.Pubkey = extractPartialPubKey(a.Pubkey);
  }
  return printRecord(x.out, *board, *verbose, displayOneBoard);
}

Error addBoard(Ctx& x) {
  banner(x.out, "------ Board creation requested by user -----");
  auto name = boardArg(x.args);
  if (!name) return name.error();
  // Every flag is read, the model looked up and the public key file loaded before the creation is
  // requested, so bad input is reported while no board exists yet.
  auto modelID = x.text("board-model");
  if (!modelID) return modelID.error();
  auto model = getModelBoardFromIdentifier(*modelID);
  if (!model) return model.error();
  auto mac = x.text("mac-address");
  if (!mac) return mac.error();
  auto preauthorize = x.flag("pre-authorize");
  if (!preauthorize) return preauthorize.error();
  auto keyFile = x.text("public-key-file");
  if (!keyFile) return keyFile.error();
  auto publicKey = readPublicKey(*keyFile);
  if (!publicKey) return publicKey.error();
  auto outputFile = x.text("output-file");
  if (!outputFile) return outputFile.error();

  step(x.out, fmt::format("Creation of \"{}\" board...\t", displayText(*name)));
  // The category is fixed, as the help text announces; the model does not go into the record but
  // is passed to BoardCreate by its ID.
  VNBoardFull board;
  board.Category = VNBoardTypeOTA;
  board.Name = *name;
  board.MacAddress = *mac;
  board.PreAuthorize = *preauthorize;
  board.PublicKey = std::move(*publicKey);
  VNBoardsFull reply;
  // The request takes a list of boards, here with a single one. On failure there is no key to
  // save, so the function can leave at once.
  if (Error e = x.factory().BoardCreate({board}, &reply, model->ID)) return stepResult(x.out, e);

  // The key exists nowhere else: it goes to its file before anything can keep the run from
  // ending well (a wait that fails, or never ends until the user interrupts it).
  const VNBoardFull* created = reply.Boards.empty() ? nullptr : &reply.Boards.front();
  // created points into reply.Boards, so reply must not be changed while it is in use. A reply
  // without a board and a board without a key both give an empty text, and the steps below then
  // skip the key altogether.
  const std::string privateKey = created ? created->PrivateKey : "";
  std::string keyPath;
  Error keyError;
  if (!privateKey.empty()) {
    // A file chosen by the user goes first, and the slug is not examined at all then, so a slug
    // unfit for a file name does no harm.
    if (!outputFile->empty()) {
      keyPath = *outputFile;
    } else if (auto p = defaultKeyPath(created->Slug)) {
      keyPath = *p;
    } else {
      // No path could be chosen. The error is kept rather than returned, so that the key is still
      // shown and the rest of the run goes on.
      keyError = p.error();
    }
    // Writing is tried only if there is a path. Afterwards keyError covers both failures, a
    // missing path and a failed write, and showKey reports whichever occurred.
    if (!keyError) keyError = utils::writeFileAtomic(keyPath, privateKey, kPrivateKeyFile);
  }
  // Shown once, however the run ends, so that a key whose file could not be written is not lost.
  auto showKey = [&]() -> Error {
    // Does nothing without a key, so the exits below can call it unconditionally.
    if (privateKey.empty()) return {};
    x.out.CustomColorPrintLn("RESET", "Private key sent by the factory (only displayed once!):");
    x.out.CustomColorPrintLn("RESET");
    x.out.CustomColorPrintLn("RESET", privateKey);
    // The key is on the screen by now, so returning the error costs the user nothing, and the
    // message about the written file appears only if the write succeeded.
    if (keyError) return keyError;
    x.out.CustomColorPrintLn("RESET");
    x.out.CustomColorPrint("CYAN", fmt::format("The private key has been written in file '{}'\n", keyPath));
    return {};
  };

  // There is nothing to wait for if the user asked not to block, or asked for no
  // pre-authorization. The creation counts as done, and a key file that failed still makes the
  // command fail through showKey.
  if (x.st().settings.getBool("nonblocking") || !*preauthorize) {
    stepOK(x.out);
    return showKey();
  }
  // Without a board in the reply no event could ever be about it: waiting would never end.
  if (!created) {
    // Leaving without showKey loses nothing: the key is taken from created, so with no board it is
    // empty.
    x.out.CustomColorPrint("RED", "[KO]\n");
    return Error("the factory's reply to the creation holds no board: its pre-authorization cannot be awaited");
  }
  // The slug serves to name the object in the wait, while the ID is what the events are compared
  // with.
  const UUID awaited = created->ID;
  const std::string slug = created->Slug;
  EventWait wait;
  wait.names = {EvtBoardStateChange};
  wait.identifier = slug;
  wait.awaited = awaited;
  // Called with an event, it gives one of three answers: an error ends the wait as a failure,
  // false keeps waiting and true ends it well. It captures locals by reference, so it must not
  // outlive this function.
  wait.accept = [&](const EventMsg& m) -> Result<bool> {
    auto [changed, err] = m.DecodeBoard();
    if (err) return fail(err);
    // State changes of other boards can arrive too; they are passed over without being printed.
    if (!(changed.ID == awaited)) return false;
    if (Error e = printRecord(x.out, changed, false, displayNothing)) return fail(e);
    // An intermediate state is reported but does not end the wait; only an accepted or
    // pre-authorized board does.
    return admitted(changed);
  };
  // The result is kept instead of returned, because the key has to be shown whether the wait
  // succeeded or not.
  Error waited = waitForEvents(wait);
  if (!waited) stepOK(x.out);
  Error shown = showKey();
  // When both failed, the error of the wait wins. The one about the key file is then not returned,
  // but the key itself has already been printed.
  return waited ? waited : shown;
}

Error delBoard(Ctx& x) {
  banner(x.out, "------ Board deletion requested by user -----");
  auto board = genericGetBoardFromArgs(x.args, false);
  if (!board) return board.error();
  auto go = confirmBeforeDelete(x.cmd, "board", displayText(board->Slug));
  if (!go) return go.error();
  // A refusal is not a failure: the command ends well and no request is sent.
  if (!*go) return {};
  step(x.out, fmt::format("Deletion of \"{}\" board...\t", displayText(board->Name)));
  VNBoardsFull deleted;
  // The ID resolved before the question is used, so the board that was confirmed is the one
  // deleted.
  return stepResult(x.out, x.factory().BoardDelete(&deleted, board->ID));
}

Error updateBoard(Ctx& x) {
  banner(x.out, "------ Board update requested by user -----");
  // The record is read in full, changed locally and sent back as a whole by BoardUpdate, so fields
  // the user did not mention go back with the values just read.
  auto board = genericGetBoardFromArgs(x.args, true);
  if (!board) return board.error();
  auto accept = x.flag("accept");
  if (!accept) return accept.error();
  auto reject = x.flag("reject");
  if (!reject) return reject.error();
  auto authID = x.text("auth-ID");
  if (!authID) return authID.error();
  // Checked before anything in the record is changed, so contradictory flags never reach the
  // factory.
  if (*accept && *reject) return Error("'accept' and 'reject' flag cannot be set at the same time");
  auto name = x.text("name");
  if (!name) return name.error();
  // An empty name means the flag was not given, so the current name stays.
  if (!name->empty()) board->Name = *name;

  // Without either flag the authentications are left alone, and an --auth-ID given on its own has
  // no effect.
  if (*accept || *reject) {
    // Points into board->Auths, so the new status lands in the record that is sent. The vector
    // must not grow or shrink between the choice and the assignment.
    BoardAuth* chosen = nullptr;
    if (authID->empty()) {
      // Without an ID the choice has to be unambiguous: two or more authentications ask the user
      // to name one, none is an error, and exactly one is taken.
      if (board->Auths.size() > 1) {
        return Error::make(
            "more than one authentication is listed for the board '{}', please specify the authentication UUID",
            displayText(board->Slug));
      }
      if (board->Auths.empty())
        return Error::make("no authentication is listed for the board '{}'", displayText(board->Slug));
      chosen = &board->Auths.front();
    } else {
      for (auto& a : board->Auths) {
        // The ID has to match in full; a shortened one finds nothing and leads to the error below.
        if (a.ID == *authID) {
          chosen = &a;
          break;
        }
      }
      if (!chosen) return Error("the authentication ID provided has not been found is the list of available IDs");
    }
    // Exactly one of the two flags is set at this point, so not accepting means rejecting.
    chosen->Status = *accept ? VNBoardProdServerStatusAccepted : VNBoardProdServerStatusRejected;
  }

  // If --name was given, the text already shows the new name, because the record was changed
  // above.
  step(x.out, fmt::format("Update of \"{}\" board...\t", displayText(board->Name)));
  VNBoardFull updated;
  // &*board is the address of the record held inside the Result, with the new name and status in
  // it.
  return stepResult(x.out, x.factory().BoardUpdate(&*board, &updated, board->ID));
}

// ---- The tree ----------------------------------------------------------------------------------

void initBoardsCmd(cli::Command& root) {
  auto& boards = add(root, {.use = "boards", .shortHelp = "Boards commands group"});

  auto& list = add(boards, {.use = "list",
                            .shortHelp = "List the supported boards in velnora infrastructure",
                            .longHelp = "List the supported boards for deployments in velnora infrastructure",
                            .run = listBoards});
  addVerbose(list);
  list.flags().String("category", "c", "", "[Optional] Specify the category wanted for the boards list (OTA|RTM)");

  auto& get = add(boards, {.use = "get <board-ID>",
                           .shortHelp = "Get the properties of a board",
                           .run = getBoard,
                           .needs = need::completeArgs,
                           .completeArgs = getFullListBoardsAsTab});
  addVerbose(get);
  // Off by default, in which case getBoard shortens the keys before printing them.
  get.flags().Bool("full-public-keys", "f", false, "[Optional] If set, the public keys are displayed fully");

  // preRun registers for the board events before addBoard runs, so the registration is in place
  // when the creation is sent and its state changes can be awaited. Arguments have no completion
  // because the name is new.
  auto& create =
      add(boards, {.use = "add <board-ID>",
                   .shortHelp = "Add a new board in the factory (uniquely OTA category for the moment)",
                   .longHelp = "Add a new board in the factory (uniquely OTA category for the moment).\nThe user needs "
                               "to give the name of the new board as argument ('<board-ID>' here).",
                   .run = addBoard,
                   .needs = need::completeFlags | need::events,
                   .preRun = initEventBoard});
  auto& cf = create.flags();
  cf.String("board-model", "m", "", "[Mandatory] Board model of the board to create");
  requireFlag(create, "board-model");
  // Offers OTA models alone, to match the category addBoard gives the new board.
  completeFlag(create, "board-model", getListOTABoardModelsAsTab);
  cf.String("mac-address", "a", "", "[Mandatory] Board MAC address");
  requireFlag(create, "mac-address");
  // Setting it also makes the command wait for the board to be admitted, unless nonblocking is
  // set.
  cf.Bool("pre-authorize", "", false, "[Optional] Pre-authorize the board in Mender server");
  cf.String("public-key-file", "k", "", "[Optional] Public key file to use to authorize the board in Mender server");
  // Left empty, the key goes to a file named after the slug of the created board.
  cf.String("output-file", "o", "", "[Optional] Output file used to write the board private key");

  // The completion is limited to OTA boards, the category the help text says can be deleted.
  addForce(add(boards,
               {.use = "delete <board-ID>",
                .aliases = {"del"},
                .shortHelp = "Delete a board in the factory (uniquely OTA category for the moment)",
                .longHelp = "Delete a board in the factory (uniquely OTA category for the moment).\nThe user needs to "
                            "give the name of the board as argument ('<board-ID>' here).",
                .run = delBoard,
                .needs = need::completeArgs,
                .completeArgs = getOTAListBoardsAsTab}));

  auto& update = add(
      boards, {.use = "update <board-ID>",
               .shortHelp = "Update a board or accept/reject a board authentication request (uniquely OTA category "
                            "for the moment)",
               .longHelp = "Update a board or accept/reject a board authentication request (uniquely OTA category for "
                           "the moment).\nAccording to the case (if several authentications are pending for example), "
                           "the user may need to specify the authentication UUID.",
               .run = updateBoard,
               .needs = need::completeArgs,
               .completeArgs = getOTAListBoardsAsTab});
  auto& uf = update.flags();
  // The parser accepts --accept and --reject together; it is updateBoard that refuses the pair.
  uf.Bool("accept", "a", false, "[Optional] Accept an authentication request from the board");
  uf.Bool("reject", "r", false, "[Optional] Reject an authentication request from the board");
  // Needed only when a board lists several authentications; a single one is picked without it.
  uf.String("auth-ID", "i", "", "[Optional] ID of the authentication to accept or reject");
  uf.String("name", "n", "", "[Optional] Set it to change the board name");
}

}  // namespace vn::cmd
