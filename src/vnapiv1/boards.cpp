/*
 * Gives boards, board models and board authentication requests their JSON keys, and with them the
 * generated encode, decode, read and write functions. A value of the wrong type is reported but
 * does not stop the fields after it, so a board can come back partly filled together with an
 * error. The first error met is the one returned, unless a later malformed UUID or time replaces
 * it.
 */
#include "vnapiv1/boards.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(BoardAuth) {
  f("id", r.ID);
  f("pubkey", r.Pubkey);
  f("status", r.Status);
}

VN_FIELDS(VNBoard) {
  f("id", r.ID);
  f("name", r.Name);
  f("slug", r.Slug);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("user_creator_id", r.UserCreatorID);
  f("user_creator_pseudo", r.UserCreatorPseudo);
  f("category", r.Category);
  f("model_board_id", r.ModelID);
  f("model_name", r.ModelName);
  f("device_type", r.DeviceType);
  f("model_board_type", r.ModelBoardType);
  f("ip", r.IP);
  f("off", r.Off);
  f("server_status", r.ServerStatus);
  f("external_info", r.ExternalInfos);
  f("architecture", r.Architecture);
  f("distribution_id", r.DistributionID);
  f("distribution_slug", r.DistributionSlug);
  f("mac_address", r.MacAddress);
  f("parent", r.Parent);
  f("full_data", r.FullData);
}

VN_FIELDS(VNBoardFull) {
  // The base's keys stand in the same JSON object, yet reading them counts as one more level
  // against kMaxJsonDepth.
  f.embed(detail::asBase<VNBoard>(r));
  f("public_key", r.PublicKey);
  f("private_key", r.PrivateKey);
  f("os", r.Os);
  f("preauthorize", r.PreAuthorize);
  f("auths", r.Auths);
}

VN_FIELDS(VNModelBoard) {
  f("id", r.ID);
  f("name", r.Name);
  f("external_id", r.ExternalID);
  f("slug", r.Slug);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("category", r.Category);
  f("archi", r.Archi);
  f("virtual", r.Virtual);
  f("model_board_type", r.ModelBoardType);
}

VN_FIELDS(VNBoards) {
  f("data", r.Boards);
  detail::pageKeys(f, r);
}

VN_FIELDS(VNBoardsFull) {
  f("data", r.Boards);
  // Written directly because VNBoardsFull lacks the page fields that detail::pageKeys needs; such
  // keys in the input are ignored.
  f("total_entries", r.TotalEntries);
}

VN_FIELDS(VNModelBoards) {
  f("data", r.ModelBoards);
  detail::pageKeys(f, r);
}

}  // namespace vn::vnapiv1
