// Code audit records and audit requests.
#pragma once

#include <cstdint>
#include <string>

#include "vnapiv1/builds.h"
#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

struct VNAuditParent : VNObjParent {
  // Text here, while VNBuildParent keeps its srpm id as an integer; a JSON number under this key
  // is a type mismatch and leaves the field unchanged.
  std::string BuildID;
  UUID AppID;
  std::string AppSlug;
  UUID ProjectID;
  std::string ProjectSlug;
};
VN_RECORD(VNAuditParent);

struct VNAudit {
  std::int64_t ID = 0;  // an integer identifier
  VNObjectType ObjType;
  // A text that does not parse as a time ends decoding, while a wrong type in one of the counters
  // below is recorded and the later fields are still read.
  Time CreatedAt;
  Time UpdatedAt;
  Time Started;
  Time Ended;
  std::string AuditCategory;
  VNBuildTaskStatus Status;
  std::int64_t TotalNb = 0;
  std::int64_t SuccessNb = 0;
  std::int64_t FailedNb = 0;
  std::int64_t SkippedNb = 0;
  UUID UserLauncherID;
  std::string UserLauncherPseudo;
  VNAuditParent Parent;
  bool FullData = false;
};
VN_RECORD(VNAudit);

struct AuditBaseStruct {
  VNAuditType Type;
  JsonValue Entry;  // the tool's options or result, as the factory defines them
};
VN_RECORD(AuditBaseStruct);

// Exists because the JSON result is an object with the single key "audit" and not a bare list.
struct AuditStruct {
  List<AuditBaseStruct> Audit;
};
VN_RECORD(AuditStruct);

struct VNAuditFull : VNAudit {
  std::string BaseURL;
  List<std::string> Logs;
  AuditStruct Result;
  VNBuildError Error;
};
VN_RECORD(VNAuditFull);

struct AuditCodeParams {
  std::string Architecture;
  List<std::string> Tools;
  List<std::string> Options;
  List<std::string> Excludes;
};
VN_RECORD(AuditCodeParams);

struct VNAudits {
  // detail::pageKeys takes the four fields after this one by name, so renaming one breaks the
  // build.
  List<VNAudit> Audits;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  bool Reverse = false;
  std::int64_t TotalEntries = 0;
};
VN_RECORD(VNAudits);

}  // namespace vn::vnapiv1
