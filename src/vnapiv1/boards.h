// Boards with their keys and authentication requests, and board models.
#pragma once

#include <cstdint>
#include <string>

#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

struct BoardAuth {
  std::string ID;
  std::string Pubkey;
  VNBoardProdServerStatus Status;  // the client writes "accepted" or "rejected" to answer
};
VN_RECORD(BoardAuth);

struct VNBoard {
  // A text that UUID::parse rejects ends decoding, so the fields that come later in the table keep
  // the values they had.
  UUID ID;
  std::string Name;
  std::string Slug;
  VNObjectType ObjType;
  Time CreatedAt;
  Time UpdatedAt;
  UUID UserCreatorID;
  std::string UserCreatorPseudo;
  VNBoardType Category;
  UUID ModelID;
  std::string ModelName;
  std::string DeviceType;
  std::string ModelBoardType;
  std::string IP;
  VNBoardStatus Off;
  VNBoardProdServerStatus ServerStatus;
  std::string ExternalInfos;
  std::string Architecture;
  UUID DistributionID;
  std::string DistributionSlug;
  std::string MacAddress;
  VNObjParent Parent;
  bool FullData = false;
};
VN_RECORD(VNBoard);

// VNBoard has to stay a real base class: detail::asBase reaches it with a static_cast, and the
// text reader finds its fields by their offset from the start of this record.
struct VNBoardFull : VNBoard {
  std::string PublicKey;
  std::string PrivateKey;
  std::string Os;
  bool PreAuthorize = false;
  // A JSON array replaces the list and is not appended to it. Null and empty stay distinct: a null
  // list writes as null, an empty one as [].
  List<BoardAuth> Auths;
};
VN_RECORD(VNBoardFull);

struct VNModelBoard {
  UUID ID;
  std::string Name;
  std::string ExternalID;
  std::string Slug;
  VNObjectType ObjType;
  Time CreatedAt;
  Time UpdatedAt;
  VNBoardType Category;
  std::string Archi;
  // A null or a missing key does not touch this field, so in a fresh record it stays false.
  bool Virtual = false;
  VNModelBoardType ModelBoardType;
};
VN_RECORD(VNModelBoard);

struct VNBoards {
  List<VNBoard> Boards;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNBoards);

// Carries full boards and a total but no page position.
struct VNBoardsFull {
  List<VNBoardFull> Boards;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNBoardsFull);

struct VNModelBoards {
  List<VNModelBoard> ModelBoards;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNModelBoards);

}  // namespace vn::vnapiv1
