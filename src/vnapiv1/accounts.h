// Account records: members, roles, users, teams, and their list envelopes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

// A member added to a record here is not exchanged until the record's VN_FIELDS list in
// accounts.cpp names it.
struct VNRole {
  UUID ID;
  std::string Name;
  std::string Label;  // "admin" and "superAdmin" mark administrators
  std::string Object;
};
VN_RECORD(VNRole);

struct VNMember {
  UUID ID;
  std::string Pseudo;
  // Optional, so that an unset name stays distinct from an empty one; VNUser holds plain strings
  // and cannot tell them apart.
  std::optional<std::string> FirstName;
  std::optional<std::string> LastName;
  VNObjectType ObjectType;
  UUID ObjectID;
  VNMemberType Type;
  List<VNRole> Roles;
  VNInvitStatusType InvitationStatus;
};
VN_RECORD(VNMember);
using VNMembers = List<VNMember>;

struct VNUser {
  UUID ID;
  std::string Pseudo;
  std::string Email;
  std::string Firstname;
  std::string Lastname;
  std::optional<Time> CookieAccepted;
  VNObjectType ObjType;
  bool FullData = false;
};
VN_RECORD(VNUser);

// Can be passed wherever a VNUser reference is expected, but copying it into a VNUser by value
// drops the members declared here.
struct VNUserFull : VNUser {
  Time CreatedAt;
  Time UpdatedAt;
  bool EmailChecked = false;
  std::string Phone;
  bool Disabled = false;
};
VN_RECORD(VNUserFull);

struct VNTeam {
  UUID ID;
  std::string Slug;
  std::string Name;
  VNObjectType ObjType;
  Time CreatedAt;
  Time UpdatedAt;
  std::string Status;  // "public" or "private"
  std::string Description;
  UUID UserCreatorID;
  std::string UserCreatorPseudo;
  std::int64_t NbUserMembers = 0;
};
VN_RECORD(VNTeam);

struct VNInvitResult {
  std::int64_t NbInvitedUser = 0;
  VNTeam Team;
};
VN_RECORD(VNInvitResult);

// The paging members have no lines of their own in accounts.cpp: the helper receives the whole
// record, so renaming one affects the helper as well.
struct VNAllMembers {
  List<VNMember> Data;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::string OrderBy;
  std::string FilterBy;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNAllMembers);

// Page, PerPage, Reverse and TotalEntries recur with the same names and types in VNTeams and
// VNUsersFull, which lets one pageKeys helper serve all three.
struct VNRoles {
  List<VNRole> Roles;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNRoles);

struct VNTeams {
  List<VNTeam> Teams;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNTeams);

struct VNUsersFull {
  List<VNUserFull> Users;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNUsersFull);

}  // namespace vn::vnapiv1
