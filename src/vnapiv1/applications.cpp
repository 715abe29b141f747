/*
 * Maps the application, branch and file records to their exchange keys through VN_FIELDS lists,
 * and gives AutoSRPMFieldType its own codec so that this struct appears as a bare number. Derived
 * records embed the list of their base and then add their own keys. Two records may bind one key
 * to differently named members, so a key has to be searched for as text before it is changed.
 */
#include "vnapiv1/applications.h"

#include "vnapiv1/codec_impl.h"

namespace vn::vnapiv1 {

// The bit set travels as a plain integer.
template <>
struct detail::Codec<AutoSRPMFieldType> {
  // Encode and decode work on a JSON value, write and read on text; the pairs must keep the same
  // form, or data written by one could not be read by the other.
  static constexpr const char* kind = "integer";
  static void encode(AutoSRPMFieldType v, ojson& out) { out = v.Value; }
  template <class J>
  static void decode(const J& j, AutoSRPMFieldType& v, DecodeCtx& c) {
    // Decoding goes straight into Value through the integer codec, with its handling of bad input.
    // No mask is applied here, so a bit without a named constant is kept: 25, which is 1 + 8 + 16,
    // stays 25.
    Codec<std::int64_t>::decode(j, v.Value, c);
  }
  // A value of 0 is still a number, so an empty bit set is not treated as null.
  static bool writesNull(AutoSRPMFieldType) { return false; }
  static void write(AutoSRPMFieldType v, TextWriter& w) { appendInteger(w.out, v.Value); }
  static void read(TextReader& in, AutoSRPMFieldType& v, DecodeCtx& c) { Codec<std::int64_t>::read(in, v.Value, c); }
};

VN_FIELDS(VNTestConf) {
  f("id", r.ID);
  f("set", r.Set);
  f("mandatory", r.Mandatory);
}

VN_FIELDS(VNPrjDistroOver) {
  f("prj_distro_id", r.PrjDistroID);
  f("prj_distro_slug", r.PrjDistroSlug);
}

VN_FIELDS(BranchData) {
  f("revision", r.Revision);
  f("sources_uri", r.SourcesURI);
  f("specfile_type", r.SpecfileType);
  f("specfile_location", r.SpecfileLocation);
  f("specfile_authorization", r.SpecfileAuthorization);
  f("build_type", r.BuildType);
}

VN_FIELDS(VNApplicationMetadata) {
  f("version", r.Version);
  f("data", r.Data);
}

VN_FIELDS(VNApplication) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("obj_type", r.ObjType);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("state", r.State);
  f("user_creator_id", r.UserCreatorID);
  f("user_creator_pseudo", r.UserCreatorPseudo);
  f("updated_by_user_id", r.UpdatedByUserID);
  f("updated_by_user_pseudo", r.UpdatedByUserPseudo);
  f("name", r.Name);
  f("package_name", r.PackageName);
  f("description", r.Description);
  f("coverage", r.Coverage);
  f("distros", r.Distributions);
  f("auto_tests", r.AutoTests);
  f("auto_audits", r.AutoAudits);
  f("audits_conf", r.AuditsConf);
  f("tests_conf", r.TestsConf);
  // Goes through the codec above: package changes (1) together with distribution branch (4) travel
  // as 5.
  f("auto_srpm_build_bit_field", r.AutoRSrpmBuild);
  f("ignore_check_deps_result", r.IgnoreCheckDepsResult);
  f("ignore_missing_veltest_rpm", r.IgnoreMissingVelTestRpm);
  f("parent", r.Parent);
  f("bookmarked", r.Bookmarked);
  f("access_files", r.AccessFiles);
  f("full_data", r.FullData);
}

VN_FIELDS(VNApplicationFull) {
  // Keys added to VNApplication arrive here through its own list and must not be repeated below.
  f.embed(detail::asBase<VNApplication>(r));
  f("overrides", r.Overrides);
  f("services", r.Services);
  f("metadata", r.Metadata);
  f("package_active_branch", r.PackageActiveBranch);
  f("package_nb_branches", r.PackageNbBranches);
}

// Shares many keys with VNApplication but embeds nothing, so a change to a common key has to be
// made in both lists.
VN_FIELDS(VNSampleApplication) {
  f("name", r.Name);
  f("package_name", r.PackageName);
  f("description", r.Description);
  f("metadata", r.Metadata);
  f("services", r.Services);
  f("distros", r.Distributions);
  f("arches", r.Architectures);
  f("auto_tests", r.AutoTests);
  f("auto_audits", r.AutoAudits);
  f("auto_srpm_build_bit_field", r.AutoRSrpmBuild);
  f("package_active_branch", r.PackageActiveBranch);
}

VN_FIELDS(VNApplicationBookmark) {
  f("id", r.ID);
  f("created_at", r.CreatedAt);
  f("updated_at", r.UpdatedAt);
  f("user_id", r.UserID);
  f("user_pseudo", r.UserPseudo);
  f("application_id", r.ApplicationID);
  f("application_slug", r.ApplicationSlug);
}

VN_FIELDS(VNApplicationCopy) { f("destination", r.Destination); }

VN_FIELDS(VNAppAction) {
  f("id", r.ID);
  f("slug", r.Slug);
  f("action", r.Action);
  f("error", r.Error);
  f("parent", r.Parent);
}

VN_FIELDS(VNBranch) {
  f("source", r.Source);
  f("destination", r.Destination);
  f("distributions", r.Distributions);
  f("default", r.Default);
  // The key stays "active" although the member is marked as deprecated; renaming the key would
  // change the exchanged data.
  f("active", r.DeprecatedActive);
}

VN_FIELDS(VNBranchName) { f("name", r.Name); }

VN_FIELDS(VNBranchChar) {
  f.embed(detail::asBase<VNBranchName>(r));
  f("default", r.Default);
  f("protected", r.Protected);
  f("distributions", r.Distributions);
}

VN_FIELDS(VNBranchList) {
  f("list_branches", r.ListBranches);
  // The same key fills PackageActiveBranch in VNApplicationFull, where the member carries no
  // deprecation mark.
  f("package_active_branch", r.DeprecatedPackageActiveBranch);
}

VN_FIELDS(VNFile) {
  f("id", r.ID);
  f("url", r.URL);
  f("type", r.Type);
  f("lfs", r.LFS);
  f("executable", r.Executable);
  f("name", r.Name);
  f("size", r.Size);
}

VN_FIELDS(VNMoveFile) {
  f("source", r.Source);
  f("destination", r.Destination);
}

VN_FIELDS(VNExecFile) {
  f("name", r.Name);
  f("enable", r.Enable);
}

VN_FIELDS(VNApplications) {
  f("data", r.Apps);
  detail::pageKeys(f, r);
}

// The paging keys are spelled out instead of coming from pageKeys, because "order" and "filters"
// stand among them.
VN_FIELDS(VNFileListApi) {
  f("page", r.Page);
  f("order", r.Order);
  f("filters", r.Filters);
  f("per_page", r.PerPage);
  f("reverse", r.Reverse);
  f("data", r.Data);
  f("total_entries", r.TotalEntries);
}

// Differs from the list above in one key, "list_files" for "data"; a change to a paging key
// belongs in both.
VN_FIELDS(VNFileList) {
  f("page", r.Page);
  f("order", r.Order);
  f("filters", r.Filters);
  f("per_page", r.PerPage);
  f("reverse", r.Reverse);
  f("list_files", r.ListFiles);
  f("total_entries", r.TotalEntries);
}

}  // namespace vn::vnapiv1

// Overrides are read and written whole in their own right by the application commands.
VN_INSTANTIATE_CODEC(vn::vnapiv1::VNOverrides);
