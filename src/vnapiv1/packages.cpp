/*
 * Ties RPM package records, and the page that lists them, to their JSON keys.
 */
#include "vnapiv1/packages.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

VN_FIELDS(VNRPMMetadata) {
  f("id", r.ID);
  f("nvra", r.Nvra);
  f("evr", r.Evr);
  f("name", r.Name);
  f("description", r.Description);
  f("summary", r.Summary);
  f("version", r.Version);
  f("release", r.Release);
  f("license", r.License);
  f("vendor", r.Vendor);
  f("size", r.Size);
  f("arch", r.Arch);
  f("files", r.Files);
  f("sourcerpm", r.SourceRPM);
  f("provides", r.Provides);
  f("requires", r.Requires);
  f("conflicts", r.Conflicts);
  f("obsoletes", r.Obsoletes);
  f("enhances", r.Enhances);
  f("recommends", r.Recommends);
  f("suggests", r.Suggests);
  f("supplements", r.Supplements);
}

VN_FIELDS(VNRepoInfoRpm) {
  // The package list sits under the usual "data" key although the member is called Res. The paging
  // keys are spelled out here because this record has no Reverse member and adds an architecture.
  f("data", r.Res);
  f("page", r.Page);
  f("per_page", r.PerPage);
  f("total_entries", r.TotalEntries);
  f("arch", r.Architecture);
}

}  // namespace vn::vnapiv1
