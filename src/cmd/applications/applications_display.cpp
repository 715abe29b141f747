// How applications, the services catalogue and branch lists look on the console. Every text
// that comes from the factory goes through displayText, so that its control characters cannot
// break the columns nor drive the terminal.
#include <nlohmann/json.hpp>

#include "cmd/applications/applications.h"
#include "cmd/display_helpers.h"
#include "core/strings.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// Tab-separated titles for the compact rows; their order must match the fields printApp writes
// when not verbose: ID, name, slug, type, parent slug.
const char* const kListHeader = "ID\t Name\t Slug\t Type\t Project";
// Same contract with the compact rows of printServices: a column added here needs its value added
// at the same place there.
const char* const kServicesHeader = "Name\t Summary\t Version\t Parameters";
const char* const kNotSet = "[Not set]";
// What the block shows in place of a specfile authorization header: never its value.
const char* const kSetMarker = "[Set]";

const char* onOff(bool on) { return on ? "ON" : "OFF"; }
const char* mark(bool mandatory) { return mandatory ? " [Mand]" : " [Opt]"; }
// Emptiness is tested on the raw text, and the marker itself bypasses displayText.
std::string orNotSet(const std::string& s) { return s.empty() ? kNotSet : displayText(s); }

// Entries whose Set flag is off are left out. With slugs "a" (mandatory) and "b" (not mandatory)
// both set, the result is "a [Mand], b [Opt]"; with none set it is an empty string.
std::string distributionsText(const VNApplication& a) {
  std::vector<std::string> parts;
  for (const auto& d : a.Distributions)
    if (d.Set) parts.push_back(displayText(d.Slug) + mark(d.Mandatory));
  return join(parts, ", ");
}

// A JSON value as plain text: a text as it stands, null as nothing, anything else as JSON.
std::string plainText(const ojson& v) {
  // Taken out with get rather than dump, which would wrap the text in quotes; appTypeText compares
  // this result with a plain constant, so quotes would break the match.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

// "map[<key>:{<distro id> <distro slug>} ...]", keys in ascending order.
std::string overridesText(const VNOverrides& o) {
  std::vector<std::string> parts;
  for (const auto& [key, over] : o)
    parts.push_back(
        fmt::format("{}:{{{} {}}}", key.toString(), over.PrjDistroID.toString(), displayText(over.PrjDistroSlug)));
  return "map[" + join(parts, " ") + "]";
}

// The block of an application; the lines of the full record come from `full` (none for a list
// entry, whose block is the one a full record with those fields empty would give).
Error printApp(const VNApplication& a, const VNApplicationFull* full, bool verbose, bool single, bool details,
               printer::TabWriter& w) {
  // Worked out before the split because both the compact row and the verbose block show it.
  const std::string type = appTypeText(a);
  if (!verbose) {
    // A list gets its header from displayApps instead, so that path passes single as false;
    // passing true there would repeat the header before each row.
    if (single) w.println(kListHeader);
    return w.println(UUIDFormat(single, a.ID), "\t", displayText(a.Name), "\t", displayText(a.Slug), "\t", type, "\t",
                     displayText(a.Parent.Slug));
  }
  w.println("ID:\t", a.ID.toString());
  w.println("Name:\t", displayText(a.Name));
  w.println("Package Name:\t", displayText(a.PackageName));
  w.println("Slug:\t", displayText(a.Slug));
  w.println("Type:\t", type);
  w.println("Parent project:\t", displayText(a.Parent.Slug));
  w.println("Description:\t", orNotSet(a.Description));
  w.println("Distributions:\t", distributionsText(a));
  // onOff and mark both return const char*, and two pointers cannot be added, so the first is
  // turned into a std::string before the join.
  w.println("Auto on board tests:\t", std::string(onOff(a.AutoTests.Set)) + mark(a.AutoTests.Mandatory));
  w.println("Ignore missing veltest RPM:\t", onOff(a.IgnoreMissingVelTestRpm));
  w.println("Auto security audits tests:\t", std::string(onOff(a.AutoAudits.Set)) + mark(a.AutoAudits.Mandatory));
  w.println("AutoRSrpmBuild:\t", getAutoSRPMStrFromInt(a.AutoRSrpmBuild));
  w.println("Ignore check deps result:\t", onOff(a.IgnoreCheckDepsResult));
  w.println("Creation time:\t", a.CreatedAt);
  w.println("Update time:\t", a.UpdatedAt);
  w.println("Updated by:\t", displayText(a.UpdatedByUserPseudo));
  w.println("Bookmarked:\t", a.Bookmarked);
  Error e = w.println("Access files:\t", onOff(a.AccessFiles));
  if (!details) return e;

  static const VNApplicationFull none;
  const VNApplicationFull& f = full ? *full : none;
  const BranchData& data = f.Metadata.Data;
  w.println("Audits default settings:\t", orNotSet(a.AuditsConf));
  w.println("Tests default settings:\t", orNotSet(a.TestsConf));
  w.println("Build type:\t", displayText(data.BuildType));
  w.println("Source URL:\t", displayText(data.SourcesURI));
  w.println("Source Revision:\t", displayText(data.Revision));
  w.println("Specfile type:\t", displayText(data.SpecfileType));
  w.println("External Specfile:\t", orNotSet(data.SpecfileLocation));
  w.println("Authorization header:\t", data.SpecfileAuthorization.empty() ? kNotSet : kSetMarker);
  if (!f.Overrides.empty()) w.println("Overrides:\t", overridesText(f.Overrides));
  w.println("Services:");
  w.println();
  // Read as the catalogue's records: an entry of another shape ends the block here.
  bckapi::VNBCKServices services;
  // Starts as an empty object because a default JSON value is null: an application without
  // services is then converted from {} and not from null.
  ojson asJson = ojson::object();
  for (const auto& [name, value] : f.Services) asJson[name] = value.get();
  // By this point the lines above have already gone to the writer, so a failed conversion returns
  // its error after a partial block.
  if (Error err = fromJson(asJson, services)) return err;
  return displayAppServices(services, w);
}

}  // namespace

// The subtype arrives as JSON, so null gives an empty type and a number such as 3 gives "3". The
// external type is matched on the raw text, before displayText can alter it.
std::string appTypeText(const VNApplication& a) {
  std::string type = plainText(a.Parent.SubType.get());
  if (type == VNProjectTypeExternal) return "distro (external)";
  return displayText(type);
}

// Without a full record, asking for full still prints the detail lines, with blank or "[Not set]"
// values, no overrides line and no services.
Error _printOneApp(const VNApplication& app, bool verbose, bool single, bool full, printer::TabWriter& w) {
  return printApp(app, nullptr, verbose, single, full, w);
}

// The same record is passed twice: as the base application for the common fields, and by pointer
// for the metadata, overrides and services.
Error _printOneApp(const VNApplicationFull& app, bool verbose, bool single, bool full, printer::TabWriter& w) {
  return printApp(app, &app, verbose, single, full, w);
}

// The header goes out with the first compact row, so an empty page prints nothing. Verbose blocks
// are separated by a blank line, with none before the first or after the last. The first row that
// returns an error ends the listing.
Error displayApps(const List<VNApplication>& page, bool verbose, printer::TabWriter& w) {
  for (size_t i = 0; i < page.size(); ++i) {
    if (!verbose && i == 0) manageHeaderPrint(kListHeader, w);
    if (verbose && i > 0) w.println();
    if (Error e = _printOneApp(page[i], verbose, false, false, w)) return e;
  }
  return {};
}

// Asks for both single and full: the compact form then carries its own header, and the verbose
// form goes on to the detail lines.
Error displayOneAppFull(const VNApplicationFull& app, bool verbose, printer::TabWriter& w) {
  return _printOneApp(app, verbose, true, true, w);
}

// Shared by the application block and callers that hold a catalogue. Services not marked Used are
// skipped, so a map without used ones prints nothing.
Error displayAppServices(const bckapi::VNBCKServices& services, printer::TabWriter& w) {
  for (const auto& [name, s] : services) {
    if (!s.Used) continue;
    w.println("\t - Name:\t", displayText(name));
    w.println("\t - Parameters:");
    for (const auto& [param, p] : s.Parameters) {
      std::string value = displayText(plainText(p.Value.get()));
      // A null value and an empty text both reach here as an empty string and are shown as "" so
      // that the line does not look cut short.
      w.println("\t    " + displayText(param) + ":\t", value.empty() ? "\"\"" : value);
    }
    w.println();
  }
  return {};
}

Error printServices(const bckapi::VNBCKServices& services, bool verbose, printer::TabWriter& w) {
  if (!verbose) {
    w.println(kServicesHeader);
    for (const auto& [name, s] : services) {
      if (!s.Used) continue;
      std::vector<std::string> names;
      for (const auto& [param, p] : s.Parameters) {
        // The loop stops at three names, while the suffix below looks at the full count: three
        // parameters give "a, b, c", four give "a, b, c, etc.".
        if (names.size() == 3) break;
        names.push_back(displayText(param));
      }
      std::string params = join(names, ", ");
      if (s.Parameters.size() > 3) params += ", etc.";
      w.println(displayText(name), "\t", displayText(s.Summary), "\t", displayText(s.Version), "\t", params);
    }
    return {};
  }
  w.println("Velnora available services:");
  w.println();
  for (const auto& [name, s] : services) {
    if (!s.Used) continue;
    w.println("Name:\t", displayText(name));
    w.println("Version:\t", displayText(s.Version));
    w.println("Description:\t", displayText(s.Description));
    w.println("Parameters:");
    for (const auto& [param, p] : s.Parameters)
      w.println("  " + displayText(param) + "\t [" + displayText(p.Type) + "]\t => " + displayText(p.Description));
    w.println();
  }
  return {};
}

// Without verbose, a line is just the name, led by "* " for the default branch. With it, a
// protected default branch "main" on d1 and d2 gives "* main", "[DEFAULT],[PROTECTED]" and
// "(d1,d2)" in three tabbed columns; a branch with no distributions still shows "()".
Error displayBranches(const VNBranchList& list, bool verbose, printer::TabWriter& w) {
  for (const auto& b : list.ListBranches) {
    std::string text = (b.Default ? "* " : "") + displayText(b.Name);
    if (verbose) {
      std::vector<std::string> tags;
      if (b.Default) tags.emplace_back("[DEFAULT]");
      if (b.Protected) tags.emplace_back("[PROTECTED]");
      std::vector<std::string> distros;
      for (const auto& d : b.Distributions) distros.push_back(displayText(d));
      text += "\t " + join(tags, ",") + "\t (" + join(distros, ",") + ")";
    }
    if (Error e = w.println(text)) return e;
  }
  return {};
}

// ---- Automatic source-package rebuilds ---------------------------------------------------------

namespace {

struct SrpmOption {
  const char* name;
  const char* prefix;
  AutoSRPMFieldType bit;
};
// One row per flag, read by intToAutoSrpmRebuildOptions. A flag added here appears in both maps it
// returns and in the text of getAutoSRPMStrFromInt.
const SrpmOption kSrpmOptions[] = {
    {"pkg_changes", "1_", AutoSRPMPkgChanges},
    {"meta_changes", "2_", AutoSRPMMetaChanges},
    {"dist_branch", "3_", AutoSRPMDistBranch},
    {"no_srpm_bld", "4_", AutoSRPMNoSrpmBld},
};

}  // namespace

// Both maps hold the same values under different keys: first has the numbered ones
// ("1_pkg_changes"), second the bare ones ("pkg_changes"). Flags that are off are stored as false
// rather than left out.
std::pair<bckapi::VNBCSAutoRebuildSrpmOptions, bckapi::VNBCSAutoRebuildSrpmOptions> intToAutoSrpmRebuildOptions(
    AutoSRPMFieldType field) {
  bckapi::VNBCSAutoRebuildSrpmOptions prefixed, bare;
  for (const auto& o : kSrpmOptions) {
    const bool on = field.ShouldAutoRSrpmBuild(o.bit);
    prefixed[std::string(o.prefix) + o.name] = on;
    bare[o.name] = on;
  }
  return {prefixed, bare};
}

// With only pkg_changes on, the text is
// "dist_branch":false,"meta_changes":false,"no_srpm_bld":false,"pkg_changes":true, quotes around
// the names included.
std::string getAutoSRPMStrFromInt(AutoSRPMFieldType field) {
  // The bare-name object with its keys sorted, less its braces: the first key keeps its quote.
  std::string text = nlohmann::json(intToAutoSrpmRebuildOptions(field).second).dump();
  while (!text.empty() && text.front() == '"') text.erase(0, 1);
  while (!text.empty() && text.back() == '"') text.pop_back();
  // The braces must go after the quote loops: while they are still in place the loops find no
  // quote at either end, whereas removing them first would cost the first key its opening quote.
  if (text.starts_with('{')) text.erase(0, 1);
  if (text.ends_with('}')) text.pop_back();
  return text;
}

}  // namespace vn::cmd
