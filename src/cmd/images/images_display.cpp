// How images look on the console: a row under the list header, or a labelled block. Every text
// that comes from the factory goes through displayText, so that it can neither break the
// columns nor drive the terminal.
#include "cmd/display_helpers.h"
#include "cmd/images/images.h"
#include "core/strings.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Writes images to a tab writer, either as rows of six cells or as labelled blocks. displayImages
// handles a list and displayOneImage a single record, and both end in the _printOneImage that
// takes a full record, where `verbose` picks the layout and `single` says whether the image stands
// alone. The header's columns and the cells of a row must keep the same order.
const char* const kListHeader = "ID\t Slug\t Name\t Architecture\t Type\t Disabled";
const char* const kNotSet = "[Not set]";

// Emptiness is tested on the raw text, before displayText is applied.
std::string orNotSet(const std::string& s) { return s.empty() ? kNotSet : displayText(s); }

// The factory's texts joined, each shown as the displays show texts.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  // Parts are converted one by one before joining, so the separator itself never goes through
  // displayText.
  std::vector<std::string> shown;
  shown.reserve(parts.size());
  for (const auto& p : parts) shown.push_back(displayText(p));
  return join(shown, sep);
}

// An empty list gives "[Not set]", while "smack" and "core" give "smack,core".
std::string listOrNotSet(const std::vector<std::string>& parts) { return parts.empty() ? kNotSet : joined(parts, ","); }

const char* onOff(bool on) { return on ? "ON" : "OFF"; }
const char* trueFalse(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string imageTypeText(const VNImage& image) {
  // External images get a fixed label instead of the raw type; other types show as the factory
  // sent them.
  if (image.Type == VNProjectTypeExternal) return "tamrisk (external)";
  return displayText(image.Type);
}

// For a row, `single` adds the header first, since no list has printed it. For a block, it adds
// the default test settings as a last line.
Error _printOneImage(const VNImageFull& i, bool verbose, bool single, printer::TabWriter& w) {
  const std::string type = imageTypeText(i);
  if (!verbose) {
    if (single) w.println(kListHeader);
    return w.println(UUIDFormat(single, i.ID), "\t", displayText(i.Slug), "\t", displayText(i.Name), "\t",
                     displayText(i.Architecture), "\t", type, "\t", trueFalse(i.Disabled));
  }
  w.println("ID:\t", i.ID.toString());
  w.println("Name:\t", displayText(i.Name));
  w.println("Slug:\t", displayText(i.Slug));
  w.println("Creation time:\t", i.CreatedAt);
  w.println("Update time:\t", i.UpdatedAt);
  w.println("Updated by:\t", displayText(i.UpdatedByUserPseudo));
  w.println("Type:\t", type);
  w.println("Distribution:\t", displayText(i.DistributionSlug));
  w.println("Architecture:\t", displayText(i.Architecture));
  w.println("Security model:\t", displayText(i.SecurityModel));
  w.println("Download URL:\t", orNotSet(i.URL));
  // Tokens are shown only for a record marked as full, and the line is left out altogether when
  // there are none. Two tokens A and B would read "A, B".
  if (i.FullData) {
    std::vector<std::string> jwts;
    for (const auto& t : i.ImageAccessTokens) jwts.push_back(t.JWT);
    const std::string tokens = joined(jwts, ", ");
    if (!tokens.empty()) w.println("Access token(s):\t", tokens);
  }
  w.println("Build type:\t", displayText(i.ImageBuildType));
  w.println("Kickstart URL:\t", orNotSet(i.KickURL));
  w.println("Kickstart reference:\t", orNotSet(i.KickReference));
  w.println("Kickstart file:\t", orNotSet(i.KickstartRelPath));
  w.println("Install tree URL:\t", orNotSet(i.InstallTreeURL));
  w.println("Mkosi URL:\t", orNotSet(i.MkosiGitUrl));
  w.println("Mkosi reference:\t", orNotSet(i.MkosiReference));
  w.println("Mkosi file:\t", orNotSet(i.MkosiConfig));
  w.println("Mkosi profiles:\t", listOrNotSet(i.MkosiProfiles));
  w.println("Mkosi environments:\t", listOrNotSet(i.MkosiEnvironments));
  w.println("Mkosi packages:\t", listOrNotSet(i.MkosiPackages));
  // The nil test keeps an image without a project from showing an identifier made of zeros.
  w.println("Parent project ID:\t", i.Parent.ID.isNil() ? std::string(kNotSet) : i.Parent.ID.toString());
  w.println("Parent project slug:\t", orNotSet(i.Parent.Slug));
  w.println("Disabled:\t", trueFalse(i.Disabled));
  w.println("Ignore Vexmex result:\t", onOff(i.IgnoreVexmexResult));
  Error e = w.println("Auto-tests:\t", onOff(i.AutoTests));
  if (!single) return e;
  return w.println("Tests default settings:\t", orNotSet(i.TestsConf));
}

Error _printOneImage(const VNImage& image, bool verbose, bool single, printer::TabWriter& w) {
  // A list entry shows as the full record whose extra keys are empty.
  VNImageFull full;
  // Assigning through the base reference fills the VNImage fields only and leaves the others as
  // constructed.
  static_cast<VNImage&>(full) = image;
  return _printOneImage(full, verbose, single, w);
}

Error displayImages(const List<VNImage>& page, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < page.size(); ++i) {
    // Printed with the first row only, so an empty page gives no header and still succeeds.
    if (!verbose && i == 0) manageHeaderPrint(kListHeader, w);
    // Separates blocks without a leading blank line: three images give two blank lines.
    if (verbose && i > 0) w.println();
    // Passes false for `single` because the header has already been handled above; the first
    // failure ends the listing.
    if (Error e = _printOneImage(page[i], verbose, false, w)) return e;
  }
  return {};
}

Error displayOneImage(const VNImageFull& image, bool verbose, printer::TabWriter& w) {
  // Passing true lets a lone image bring its own header, or its test settings when verbose.
  return _printOneImage(image, verbose, true, w);
}

}  // namespace vn::cmd
