// RPM package records of a project's repository.
#pragma once

#include <cstdint>
#include <string>

#include "vnapiv1/common.h"

namespace vn::vnapiv1 {

// One package's metadata. Size starts at 0, so a record that was never filled looks the same as
// one with a size of zero; the lists start empty.
struct VNRPMMetadata {
  std::string ID;
  std::string Nvra;
  std::string Evr;
  std::string Name;
  std::string Description;
  std::string Summary;
  std::string Version;
  std::string Release;
  std::string License;
  std::string Vendor;
  std::int64_t Size = 0;
  std::string Arch;
  List<std::string> Files;
  std::string SourceRPM;
  List<std::string> Provides;
  List<std::string> Requires;
  List<std::string> Conflicts;
  List<std::string> Obsoletes;
  List<std::string> Enhances;
  List<std::string> Recommends;
  List<std::string> Suggests;
  List<std::string> Supplements;
};
VN_RECORD(VNRPMMetadata);

// One page of packages; the single Architecture belongs to the page, while each package has its
// own Arch.
struct VNRepoInfoRpm {
  List<VNRPMMetadata> Res;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
  std::int64_t TotalEntries = 0;
  std::string Architecture;
};
VN_RECORD(VNRepoInfoRpm);

}  // namespace vn::vnapiv1
