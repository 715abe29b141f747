// How projects and what hangs off them look on the console. Every text that comes from the
// factory goes through displayText, so that its control characters cannot break the columns.
#include <string>
#include <vector>

#include "cmd/display_helpers.h"
#include "cmd/projects/projects.h"
#include "core/strings.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// The columns stand in the order of the row written by printProject and are separated by tabs like
// it; a column added here needs its value there. displayProjects uses the same text for the
// tables.
const char* const kListHeader = "ID\t Slug\t Name\t Version\t Type";
const char* const kNotSet = "[Not set]";
const char* const kRule = "-------------------------";

// The order is fixed, whatever the project, so that the type and the supported objects read the
// same from one row to the next.
std::vector<std::string> supportedWords(const VNSupportedObjects& o) {
  std::vector<std::string> words;
  if (o.Applications) words.emplace_back("applications");
  if (o.Images) words.emplace_back("images");
  if (o.Containers) words.emplace_back("containers");
  return words;
}

const char* mark(bool mandatory) { return mandatory ? " [Mand]" : " [Opt]"; }

// Distributions not chosen are left out, since a project carries them too with Set at false. One
// mandatory and one optional give "a [Mand], b [Opt]"; none chosen gives an empty text.
std::string distributionsText(const VNProject& p) {
  std::vector<std::string> parts;
  for (const auto& d : p.Distributions)
    if (d.Set) parts.push_back(displayText(d.Slug) + mark(d.Mandatory));
  return join(parts, ", ");
}

std::string architecturesText(const VNProject& p) {
  std::vector<std::string> parts;
  for (const auto& a : p.Architectures)
    if (a.Set) parts.push_back(displayText(a.ID) + mark(a.Mandatory));
  return join(parts, ", ");
}

std::string orNotSet(const std::string& s) { return s.empty() ? kNotSet : displayText(s); }

// The parents by slug, each resolved as a project, then as a released project; one that is
// found by neither is left out (the resolutions have said why in the log).
std::string parentsText(const VNProjectFull& p) {
  std::vector<std::string> parts;
  // Costs up to two searches for each parent, which is why printProject calls it for the detailed
  // display only.
  for (const auto& dep : p.Inheritances) {
    std::string id = dep.ID.toString();
    std::string slug;
    if (auto prj = getProjectFromIdentifier(id, false)) {
      slug = prj->Slug;
    } else if (auto rel = getRelProjectFromIdentifier(id, false)) {
      slug = rel->Slug;
    } else {
      continue;
    }
    parts.push_back(fmt::format("{} [Priority: {}]", displayText(slug), dep.Priority));
  }
  return join(parts, ", ");
}

// A text as one single-quoted shell word: every ' closes the quote, adds a quoted one and reopens.
std::string inShellQuote(const std::string& s) {
  // Gives the inside of the word; the caller writes the outer quotes. The text a'b becomes a'\''b,
  // and between the caller's quotes the shell reads a'b again.
  std::string out;
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

void removeAll(std::string& s, std::string_view what) {
  // The search resumes at the place of the removal, as the rest of the text has moved there; two
  // occurrences in a row are both removed. `what` must not be empty: an empty text is found again
  // at the same place and the loop would not end.
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
}

}  // namespace

// Joins the type and the supported objects with dashes: an external project with images and
// containers gives "distro (external)-images-containers", and one that supports nothing shows its
// type alone.
std::string projectTypeText(const VNProject& p) {
  std::vector<std::string> parts{p.Type == VNProjectTypeExternal ? std::string("distro (external)")
                                                                 : displayText(p.Type)};
  for (auto& w : supportedWords(p.SupportedObjects)) parts.push_back(std::move(w));
  return join(parts, "-");
}

std::string projectSupportedObjectsText(const VNProject& p) { return join(supportedWords(p.SupportedObjects), ", "); }

// The row or the block of p. The lines that need the full record read `full`; a list entry has
// none, and its block is the one a full record with those fields empty would give.
static Error printProject(const VNProject& p, const VNProjectFull* full, bool verbose, bool header, bool details,
                          printer::TabWriter& w) {
  if (!verbose) {
    if (header) w.println(kListHeader);
    std::string version = orNotSet(p.Version);
    // The subversion is shown only behind a version: "1.2" and "3" give "1.2 (3)", while a
    // subversion without a version leaves "[Not set]".
    if (!p.Version.empty() && !p.SubVersion.empty()) version += " (" + displayText(p.SubVersion) + ")";
    return w.println(UUIDFormat(header, p.ID), "\t", displayText(p.Slug), "\t", displayText(p.Name), "\t", version,
                     "\t", projectTypeText(p));
  }
  w.println("ID:\t", p.ID.toString());
  w.println("Name:\t", displayText(p.Name));
  w.println("Slug:\t", displayText(p.Slug));
  w.println("Version:\t", orNotSet(p.Version));
  w.println("SubVersion:\t", displayText(p.SubVersion));
  w.println("Type:\t", projectTypeText(p));
  w.println("Supported Objects:\t", projectSupportedObjectsText(p));
  w.println("Description:\t", orNotSet(p.Description));
  // Left out when the project has no parent or when none of them could be resolved, so no empty
  // line shows.
  if (details && full) {
    std::string parents = parentsText(*full);
    if (!parents.empty()) w.println("Inherits from:\t", parents);
  }
  w.println("Distributions:\t", distributionsText(p));
  w.println("Architectures:\t", architecturesText(p));
  w.println("Creation time:\t", p.CreatedAt);
  w.println("Update time:\t", p.UpdatedAt);
  w.println("Updated by:\t", displayText(p.UpdatedByUserPseudo));
  w.println("Bookmarked:\t", p.Bookmarked);
  w.println("Short release naming:\t", p.ShortReleaseNaming);
  // Tests that both settings are present, not that they are true: two false values are printed,
  // while one null hides both lines.
  if (details && full && full->AutoRebuildCurrentChanges && full->AutoRebuildParentChanges) {
    w.println("Auto-rebuild on change:\t", *full->AutoRebuildCurrentChanges);
    w.println("Auto-rebuild on parent change:\t", *full->AutoRebuildParentChanges);
  }
  if (details && full && !full->ProjectAccessTokens.empty()) {
    std::vector<std::string> tokens;
    for (const auto& t : full->ProjectAccessTokens) tokens.push_back(displayText(t.JWT));
    w.println("Access token(s):\t", join(tokens, ", "));
  }
  return {};
}

// The full record is passed twice, once as the plain project it also is and once for the fields
// that only it has.
Error _printOneProject(const VNProjectFull& p, bool verbose, bool header, bool details, printer::TabWriter& w) {
  return printProject(p, &p, verbose, header, details, w);
}

// For list entries: the null pointer makes printProject skip the parents, the automatic rebuilds
// and the tokens, even with details asked for.
Error _printOneProject(const VNProject& p, bool verbose, bool header, bool details, printer::TabWriter& w) {
  return printProject(p, nullptr, verbose, header, details, w);
}

Error displayProjects(const List<VNProject>& page, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < page.size(); ++i) {
    // The header is written here, once, and each row is then asked for without one. An empty page
    // prints nothing, not even the header. In verbose mode there is no header, and a blank line
    // separates the blocks.
    if (!verbose && i == 0) manageHeaderPrint(kListHeader, w);
    if (verbose && i > 0) w.println();
    if (Error e = _printOneProject(page[i], verbose, false, false, w)) return e;
  }
  return {};
}

Error displayOneProject(const VNProjectFull& project, bool verbose, printer::TabWriter& w) {
  return _printOneProject(project, verbose, true, true, w);
}

Error displayProjectRepo(const VNRepos& repos, const std::string& token, printer::TabWriter& w) {
  // Two texts grow side by side in one pass, so that all the URLs are shown first and all the
  // commands after them.
  std::string urls = std::string("\n\nRepository URL:\n") + kRule + "\n";
  std::string commands = std::string("\n\nAdd repository on target:\n") + kRule + "\n";
  for (const auto& r : repos) {
    std::string url = r.Build;
    // The escaped form has to go first: removing "$basearch" from "\$basearch" would leave the
    // backslash behind in the URL.
    removeAll(url, "\\$basearch");
    removeAll(url, "$basearch");
    std::string slug = displayText(r.Distro.Slug);
    std::string shown = token.empty() ? url : fmt::format("{}?token={}", url, token);
    urls += "\n" + slug + "\n  -> " + displayText(shown) + "\n";
    // Done after the URL was added to the first list, which keeps its final slash. The command
    // adds "/install_repo.sh" itself, so "repo/" has to become "repo" to avoid a double slash.
    if (url.ends_with('/')) url.pop_back();
    // One shell word whatever the URL and the token hold.
    std::string command =
        fmt::format("curl -fsSL '{}/install_repo.sh?token={}' | bash", inShellQuote(url), inShellQuote(token));
    commands += "\n" + slug + "\n  -> " + displayText(command) + "\n";
  }
  w.write(urls);
  w.write(commands);
  return w.write("\n");
}

// The verbose flag is ignored: both modes give the same table. The label is what goes in the role
// column, and the name serves as its description.
Error displayProjectRoles(const VNRoles& roles, bool, printer::TabWriter& w) {
  w.println();
  w.println("Available roles:");
  w.println(kRule);
  w.println();
  w.println("Role\tDescription");
  for (const auto& r : roles.Roles) w.println(displayText(r.Label), "\t", displayText(r.Name));
  return {};
}

Error displayExportState(const VNExportProjectState& st, bool verbose, printer::TabWriter& w) {
  // The short form is the bare status, with no label or header, which a script can read as it is.
  if (!verbose) return w.println(displayText(st.Status));
  w.println("Project ID:\t", st.ProjectID.toString());
  w.println("Start date:\t", st.StartDate);
  w.println("End date:\t", st.EndDate);
  w.println("Status:\t", displayText(st.Status));
  w.println("Elapsed at:\t", st.ElapsedAt);
  return w.println("Error:\t", orNotSet(st.Error));
}

// Follows the display of an export, with the ID of the project the import is to give and without
// the elapsed time.
Error displayImportState(const VNImportProjectState& st, bool verbose, printer::TabWriter& w) {
  if (!verbose) return w.println(displayText(st.Status));
  w.println("Project ID:\t", st.FuturePrjID.toString());
  w.println("Start date:\t", st.StartDate);
  w.println("End date:\t", st.EndDate);
  w.println("Status:\t", displayText(st.Status));
  return w.println("Error:\t", orNotSet(st.Error));
}

}  // namespace vn::cmd
