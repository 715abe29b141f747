// Board models and boards: what they look like on the console, how a command line names one,
// the `board-models` and `boards` groups and their completions. Boards are made from a board
// model; a board created without a public key of its own gets its private key from the factory,
// once, in the creation reply.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "printer/tabwriter.h"
#include "vnapiv1/boards.h"

namespace vn::cmd {

// ---- Board models ------------------------------------------------------------------------------

// The board model a command line names. An empty identifier is "no board model": the nil-UUID
// record, without asking the factory.
Result<vnapiv1::VNModelBoard> getModelBoardFromIdentifier(const std::string& identifier);
// The board model of the first positional argument.
Result<vnapiv1::VNModelBoard> genericGetBoardModelFromArgs(const std::vector<std::string>& args);

// The slugs of the board models of these categories, in the factory's order, from one request.
cli::Completions getBoardModelsOfCategoriesAsTab(const std::vector<std::string>& categories);
cli::Completions getListRTMBoardModelsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&);
cli::Completions getListOTABoardModelsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&);
cli::Completions getFullListBoardModelsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&);
cli::Completions getModelBoardsRolesAsTab(cli::Command&, const std::vector<std::string>&, const std::string&);
cli::Completions getModelBoardOrMemberToInviteAsTab(cli::Command&, const std::vector<std::string>& args,
                                                    const std::string& toComplete);
cli::Completions getModelBoardOrMember(cli::Command&, const std::vector<std::string>& args, const std::string&);

Error displayBoardModels(const vnapiv1::List<vnapiv1::VNModelBoard>& models, bool verbose, printer::TabWriter& w);
Error displayOneBoardModel(const vnapiv1::VNModelBoard& model, bool verbose, printer::TabWriter& w);
Error _printOneBoardModel(const vnapiv1::VNModelBoard& model, bool verbose, bool single, printer::TabWriter& w);

void initBoardModelsCmd(cli::Command& root);

Error listBoardModels(Ctx& x);
Error getBoardModel(Ctx& x);
Error addBoardModel(Ctx& x);
Error delBoardModel(Ctx& x);
Error getBoardModelMembers(Ctx& x);
Error addBoardModelMembers(Ctx& x);
Error updateBoardModelMembers(Ctx& x);
Error delBoardModelMembers(Ctx& x);
Error quitModelBoardMember(Ctx& x);

// ---- Boards ------------------------------------------------------------------------------------

// The board a command line names; `full` reads the whole record of a board found by a filter.
Result<vnapiv1::VNBoardFull> getBoardFromIdentifier(const std::string& identifier, bool full);
// The board of the first positional argument.
Result<vnapiv1::VNBoardFull> genericGetBoardFromArgs(const std::vector<std::string>& args, bool full);

// The names of the OTA boards / of every board, in the factory's order.
cli::Completions getOTAListBoardsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&);
cli::Completions getFullListBoardsAsTab(cli::Command&, const std::vector<std::string>&, const std::string&);

// A public key as a board's view shows it: the first and last 16 characters of its base64 body,
// its PEM frame left out, around "[..]".
std::string extractPartialPubKey(const std::string& key);

Error displayBoards(const vnapiv1::List<vnapiv1::VNBoard>& boards, bool verbose, printer::TabWriter& w);
Error displayOneBoard(const vnapiv1::VNBoardFull& board, bool verbose, printer::TabWriter& w);
Error _printOneBoard(const vnapiv1::VNBoardFull& board, bool verbose, bool single, printer::TabWriter& w);

void initBoardsCmd(cli::Command& root);

// Own pre-run of `boards add`: the board events its wait reads.
Error initEventBoard(Ctx& x);

Error listBoards(Ctx& x);
Error getBoard(Ctx& x);
Error addBoard(Ctx& x);
Error delBoard(Ctx& x);
Error updateBoard(Ctx& x);

}  // namespace vn::cmd
