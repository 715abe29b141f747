// The application record that `applications add` and `applications update` send, built from
// their flags: from nothing on creation, merged into the stored record on update, where a flag
// still at the update sentinel keeps what is stored.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "cmd/applications/applications.h"
#include "cmd/audits/audits.h"
#include "cmd/display_helpers.h"
#include "cmd/misc/misc.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "config/config.h"
#include "core/gofmt.h"
#include "core/json.h"
#include "printer/printer.h"

namespace vn::cmd {

using namespace vnapiv1;

namespace {

// applyAutoSrpm logs this whenever the resulting field is not 15, that is when at least one of the
// automatic rebuild cases is off.
constexpr const char* kManualSrpmWarning =
    "please note that disabling some options of the automatic SRPM build may result in undesired behavior. Please "
    "use this manual mode only if you are familiar with the SRPM build process.";

// The sentinel is compared whole. An empty text is therefore a new value, and on update it clears
// the stored one.
bool isKeep(const std::string& v) { return v == kKeepCurrentValue; }
// One sentinel element anywhere is enough for the list to count as untouched; callers then take
// the stored list whole, not a mix of both.
bool holdsKeep(const std::vector<std::string>& l) {
  return std::find(l.begin(), l.end(), kKeepCurrentValue) != l.end();
}

// The twelve words of a boolean, with the parse error users know.
Result<bool> parseBoolWord(const std::string& s) {
  if (auto b = config::parseBool(s)) return *b;
  return failf("strconv.ParseBool: parsing {}: invalid syntax", goQuote(s));
}

// Strips every leading and trailing `q`, not just one pair, so a text made of nothing else comes
// out empty. Emptiness is tested first because front() and back() are undefined on an empty
// string.
std::string trimBoth(std::string s, char q) {
  while (!s.empty() && s.front() == q) s.erase(s.begin());
  while (!s.empty() && s.back() == q) s.pop_back();
  return s;
}

// Gives one element more than there are separators and keeps the empty ones: "a=" gives {"a", ""},
// "" gives {""} and "a=b=c" gives three. Callers accept a definition when they get exactly two
// parts.
std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Steps 7.1 to 7.6: the automatic SRPM rebuild bit field.
Error applyAutoSrpm(cli::Command& c, VNApplicationFull& app) {
  State& st = state();
  // The stored bits are the starting point, under the prefixed keys, so an option that no
  // --auto-srpm-build names keeps its state.
  auto options = intToAutoSrpmRebuildOptions(app.AutoRSrpmBuild).first;
  auto global = textFlag(c, "auto-srpm");
  if (!global) return global.error();
  auto items = listFlag(c, "auto-srpm-build");
  if (!items) return items.error();

  AutoSRPMFieldType value;
  // An empty --auto-srpm means it was not given, and the single cases decide. Any other text has
  // to be a boolean and sets all the cases at once.
  if (global->empty()) {
    for (const auto& item : *items) {
      auto parts = splitOn(item, '=');
      if (parts.size() != 2) return Error::make("invalid auto srpm setting definition {}", item);
      const std::string name = trimBoth(trimBoth(parts[0], '"'), '\'');
      // Users type the key without its two-character prefix: "pkg_changes" finds "1_pkg_changes".
      // The length test skips shorter keys, on which substr(2) could throw, and keeps an empty
      // name from matching.
      auto key = std::find_if(options.begin(), options.end(),
                              [&](const auto& kv) { return kv.first.size() > 2 && kv.first.substr(2) == name; });
      if (key == options.end()) {
        logFlagError("auto-srpm-build");
        return Error::make("the parameter (\"{}\") is not a valid auto srpm rebuilds parameter", name);
      }
      auto b = parseBoolWord(parts[1]);
      if (!b) {
        logFlagError("auto-srpm-build");
        return b.error();
      }
      // Written into the map at once, so a name given twice ends with its last value.
      key->second = *b;
    }
    // With a stored field of 15 and pkg_changes=false, bit 0 is dropped and the result is 14.
    value = convertAutoSrpmBuildSettingsToInt(options);
  } else {
    auto b = config::parseBool(*global);
    if (!b) {
      logFlagError("auto-srpm");
      return Error("invalid auto-srpm flag value, use only 'true' or 'false'");
    }
    // 15 is binary 1111, one bit for each of the four cases.
    value = *b ? 15 : 0;
    if (!items->empty())
      st.cliLogger.warn(
          "incompatible flags have been detected, if global auto-srpm flag is set auto-srpm-build flags will be "
          "ignored");
  }
  // The result is tested, not the flags: an update that touches neither flag also warns when the
  // stored field is not 15.
  if (value.Value != 15) st.cliLogger.warn(kManualSrpmWarning);
  app.AutoRSrpmBuild = value;
  return {};
}

// The services of a record in the catalogue's shape, and back.
Result<bckapi::VNBCKServices> servicesOf(const VNApplicationFull& app) {
  ojson j = ojson::object();
  for (const auto& [name, v] : app.Services) j[name] = v.get();
  bckapi::VNBCKServices out;
  if (Error e = fromJsonText(vn::toCompactJson(j), out)) return fail(e);
  return out;
}

// Replaces the whole map instead of merging: a service missing from `services` is gone from the
// record.
void setServices(VNApplicationFull& app, const bckapi::VNBCKServices& services) {
  app.Services.reset();
  app.Services.markFilled();
  for (const auto& [name, s] : services) app.Services[name] = JsonValue(toJson(s));
}

// Step 8.
Error applyServices(cli::Command& c, VNApplicationFull& app, std::vector<std::string> defs, bool creation) {
  State& st = state();
  if (creation) {
    auto api = factoryAPI();
    if (!api) return api.error();
    bckapi::VNBCKServices catalogue;
    if (Error e = (*api)->VNServicesGet(catalogue)) return e;
    // The catalogue itself is the base, so a new record lists its services whole, and those that
    // no definition touches go as the factory described them.
    auto [next, err] = decodeServiceFromCmdOptions(defs, catalogue);
    if (err) return err;
    setServices(app, next);
    return {};
  }
  // `add` does not declare --disable-services, so the flag is read after the creation path has
  // returned.
  auto disable = listFlag(c, "disable-services");
  if (!disable) return disable.error();
  // The default holds one sentinel element: out it goes, the last element taking its place.
  if (auto it = std::find(defs.begin(), defs.end(), kKeepCurrentValue); it != defs.end()) {
    *it = defs.back();
    defs.pop_back();
  }
  // Leaves before the lock test, so that an update of other settings is not refused here on a
  // locked application.
  if (defs.empty() && disable->empty()) return {};
  if (app.State == "lock") return Error("application currently locked: update impossible");
  auto current = servicesOf(app);
  if (!current) return current.error();
  // Definitions are applied first and disabling comes after: a service named by both flags ends
  // unused, with its new parameter values kept.
  auto [next, err] = decodeServiceFromCmdOptions(defs, *current);
  if (err) return err;
  for (const auto& name : *disable) {
    auto it = next.find(name);
    if (it == next.end()) {
      // An unknown name is warned about and skipped here, whereas an unknown name in a definition
      // is an error.
      st.cliLogger.warnf("the specified service \"{}\" cannot be disable because it is not in the service list", name);
      continue;
    }
    it->second.Used = false;
  }
  setServices(app, next);
  return {};
}

// Step 9.
Error applyAudits(cli::Command& c, VNApplicationFull& app, bool creation) {
  auto tool = textFlag(c, "audit-tool");
  if (!tool) return tool.error();
  auto options = arrayFlag(c, "audit-option");
  if (!options) return options.error();
  auto excludes = listFlag(c, "audit-exclude");
  if (!excludes) return excludes.error();
  if (!creation) {
    // With all three flags at the sentinel the stored text stays as it is, without being parsed
    // and written again.
    if (isKeep(*tool) && holdsKeep(*options) && holdsKeep(*excludes)) return {};
    auto stored = convertAppAuditsToolsToStrSlices(app.AuditsConf);
    if (!stored) return stored.error();
    // Each flag replaces its own part alone: a new tool with the two others at the sentinel goes
    // out with the stored options and exclusions.
    if (!isKeep(*tool)) stored->tool = *tool;
    if (!holdsKeep(*options)) stored->options = *options;
    if (!holdsKeep(*excludes)) stored->excludes = *excludes;
    *tool = stored->tool;
    *options = stored->options;
    *excludes = stored->excludes;
  }
  // Called after the merge, so that what is checked is the combination that will be sent and not
  // just the flags typed.
  auto request = checkAndPrepareToolsRequest(*tool, *options, *excludes);
  if (!request) return request.error();
  AuditStruct conf;
  conf.Audit = std::move(*request);
  // No tool: the audit list is null, not empty.
  if (conf.Audit.empty()) conf.Audit.reset();
  app.AuditsConf = toJsonText(conf);
  return {};
}

// The slugs of the record's distributions that are set, mandatory or not.
std::vector<std::string> setDistros(const VNApplicationFull& app, bool mandatory) {
  std::vector<std::string> out;
  for (const auto& d : app.Distributions)
    if (d.Set && d.Mandatory == mandatory) out.push_back(d.Slug);
  return out;
}

}  // namespace

AutoSRPMFieldType convertAutoSrpmBuildSettingsToInt(const bckapi::VNBCSAutoRebuildSrpmOptions& options) {
  std::int64_t v = 0;
  int bit = 0;
  for (const auto& [key, on] : options) {  // a std::map: keys in alphabetical order
    // With the first and third of four options on, this gives 1 | 4 = 5.
    if (on) v |= std::int64_t{1} << bit;
    // Options that are off count too; otherwise the keys after them would slide to lower bits.
    ++bit;
  }
  return v;
}

std::pair<bckapi::VNBCKServices, Error> decodeServiceFromCmdOptions(const std::vector<std::string>& defs,
                                                                    const bckapi::VNBCKServices& services) {
  bckapi::VNBCKServices out = services;
  for (const auto& def : defs) {
    auto parts = splitOn(def, '=');
    if (parts.size() != 2) return {out, Error::make("invalid service definition {}", def)};
    const std::string& name = parts[0];
    std::string values = parts[1];
    // Lets the JSON be typed without double quotes: {'a': 'b'} becomes {"a": "b"}. A single quote
    // inside a text value is replaced as well.
    std::replace(values.begin(), values.end(), '\'', '"');
    auto parsed = parseJson(values);
    if (!parsed || !parsed->is_object()) {
      const std::string why = parsed ? "the value is not a JSON object" : parsed.error().message();
      return {out, Error::make("invalid definition services values {} : error = {}", values, why)};
    }
    // Looked up before out[name], which would insert an empty service for an unknown name.
    if (services.find(name) == services.end()) return {out, Error::make("unsupported service name {}", name)};
    auto& service = out[name];
    for (const auto& [key, value] : parsed->items()) {
      auto param = service.Parameters.find(key);
      if (param == service.Parameters.end())
        return {out, Error::make("param '{}' not found for service {}", key, name)};
      param->second.Value = JsonValue(value);
      // Set inside the loop: a definition with an empty object passes the checks but neither
      // changes nor enables its service.
      service.Used = true;
    }
  }
  return {out, {}};
}

Error fillDistInfo(const std::vector<std::string>& mandatory, const std::vector<std::string>& optional,
                   const VNProjectFull& project, VNApplicationFull& app) {
  State& st = state();
  // Both lists become UUIDs here, so that a slug and a UUID naming the same distribution match
  // alike below.
  auto [mandatoryIDs, err1] = getTabOfDistrosUUID(mandatory);
  if (err1) return err1;
  auto [optionalIDs, err2] = getTabOfDistrosUUID(optional);
  if (err2) return err2;
  app.Distributions.markFilled();
  bool anySet = false;
  // An update that keeps both lists also comes here when the stored record has no distribution
  // set.
  if (mandatoryIDs.empty() && optionalIDs.empty()) {
    st.cliLogger.infof("no distribution set by user, using the one(s) from {} project", project.Slug);
    for (const auto& d : project.Distributions) {
      if (!d.Set) continue;
      app.Distributions.push_back(d);
      anySet = true;
    }
  } else {
    auto named = [](const std::vector<std::string>& ids, const VNDistro& d) {
      return std::find(ids.begin(), ids.end(), d.ID.toString()) != ids.end();
    };
    // The project's list drives the loop. If it has A mandatory and B and C optional,
    // `--optional-distro B` gives A mandatory, B optional and C with Set false. An identifier that
    // the project does not set adds nothing.
    for (const auto& d : project.Distributions) {
      if (!d.Set) continue;
      VNDistro added = d;
      if (d.Mandatory) {
        st.cliLogger.infof("the distribution {} is mandatory for the project {}, setting it anyway...", d.ID.toString(),
                           project.Slug);
      } else if (named(optionalIDs, d)) {
      } else if (named(mandatoryIDs, d)) {
        added.Mandatory = true;
      } else {
        added.Set = false;
      }
      // A distribution sent unset does not count, so a record left with nothing else ends in the
      // error below.
      anySet = anySet || added.Set;
      app.Distributions.push_back(std::move(added));
    }
  }
  if (!anySet)
    return Error("no distribution (matching with the project ones) have been found. Please provide at least one");
  return {};
}

Result<std::string> prepareAppStruct(cli::Command& c, VNApplicationFull& app, const VNProjectFull& project,
                                     bool creation) {
  auto out = cliPrinter();
  if (!out) return fail(out.error());
  printer::VNPrinter& p = **out;

  // 1. What only a creation names.
  if (creation) {
    auto alias = textFlag(c, "alias");
    if (!alias) return fail(alias.error());
    auto pkg = textFlag(c, "pkg-name");
    if (!pkg) return fail(pkg.error());
    app.Slug = *alias;
    app.PackageName = *pkg;
  }

  // 2. The plain texts.
  const std::pair<const char*, std::string*> texts[] = {
      {"name", &app.Name},
      {"description", &app.Description},
      {"source-url", &app.Metadata.Data.SourcesURI},
      {"source-rev", &app.Metadata.Data.Revision},
      {"build-type", &app.Metadata.Data.BuildType},
      {"specfile-auth-header", &app.Metadata.Data.SpecfileAuthorization},
  };
  for (const auto& [name, field] : texts) {
    auto v = textFlag(c, name);
    if (!v) return fail(v.error());
    // On creation the text is taken as typed, even one equal to the sentinel.
    if (creation || !isKeep(*v)) *field = *v;
  }
  if (creation) app.Metadata.Version = "1.1.0";

  // 3. The booleans: bool flags on creation, tri-state texts on update.
  const std::pair<const char*, bool*> bools[] = {
      {"auto-test", &app.AutoTests.Set},
      {"auto-audit", &app.AutoAudits.Set},
      {"ignore-check-deps", &app.IgnoreCheckDepsResult},
      {"ignore-missing-veltest", &app.IgnoreMissingVelTestRpm},
      {"access-files", &app.AccessFiles},
  };
  for (const auto& [name, field] : bools) {
    auto v = genericGetBoolFlagValue(c, creation, *field, name,
                                     fmt::format("{} \"{}\" flag", "a problem occurred while getting the ", name));
    if (!v) return fail(v.error());
    *field = *v;
  }

  // 4. and 5. The specfile.
  auto specType = textFlag(c, "specfile-type");
  if (!specType) return fail(specType.error());
  if (*specType != VNAppSpecTypeInternal && *specType != VNAppSpecTypeExternalURL &&
      *specType != VNAppSpecTypeRelativePath && (creation || !isKeep(*specType)))
    return fail(
        Error("this specfile type is not authorized, please use either 'internal', 'external_url' or 'relative_path'"));
  auto location = textFlag(c, "specfile-location");
  if (!location) return fail(location.error());
  // The type is settled before the location, whose meaning depends on it: an update that gives
  // only --specfile-location is read under the stored type.
  if (!isKeep(*specType)) app.Metadata.Data.SpecfileType = *specType;
  std::string localSpecfile;
  if (app.Metadata.Data.SpecfileType == VNAppSpecTypeInternal) {
    app.Metadata.Data.SpecfileLocation.clear();
    // For an internal specfile the record carries no location and the path goes back to the
    // caller: `--specfile-location ./a.spec` returns "./a.spec".
    if (!isKeep(*location)) localSpecfile = *location;
  } else if (!isKeep(*location)) {
    app.Metadata.Data.SpecfileLocation = *location;
  }

  // 6. The service definitions, applied at step 8.
  auto services = arrayFlag(c, "service");
  if (!services) return fail(services.error());

  // 7. Automatic SRPM rebuilds.
  if (Error e = applyAutoSrpm(c, app)) return fail(e);
  // 8. Services.
  if (Error e = applyServices(c, app, *services, creation)) return fail(e);
  // 9. Default audit settings.
  if (Error e = applyAudits(c, app, creation)) return fail(e);

  // 10. Distributions.
  auto mandatory = listFlag(c, "mandatory-distro");
  if (!mandatory) return fail(mandatory.error());
  auto optional = listFlag(c, "optional-distro");
  if (!optional) return fail(optional.error());
  if (!creation) {
    // Both taken before the list is touched.
    const auto storedMandatory = setDistros(app, true);
    const auto storedOptional = setDistros(app, false);
    // A list at the sentinel becomes the stored slugs, so giving one of the two flags alone does
    // not empty the other list.
    if (holdsKeep(*mandatory)) *mandatory = storedMandatory;
    if (holdsKeep(*optional)) *optional = storedOptional;
  }
  // Rebuilt by the merge below.
  app.Distributions = std::vector<VNDistro>{};

  // 11. What no flag sets.
  app.AutoTests.ID = "Automatic tests";
  app.AutoAudits.ID = "Automatic audits";
  app.Parent.ID = project.ID;

  // 12. The merge with the project's distributions.
  p.CustomColorPrint("RESET", "Processing the distribution(s) settings...\t");
  // Runs once the flags have been read, so that a bad one fails before the step line is started.
  if (Error e = stepResult(p, fillDistInfo(*mandatory, *optional, project, app))) return fail(e);
  return localSpecfile;
}

std::string appRecordLogText(const VNApplicationFull& app) {
  // Masking is done on a copy, because the caller's record must keep the real header.
  VNApplicationFull shown = app;
  // The header may carry a credential: the log says only whether there is one.
  if (!shown.Metadata.Data.SpecfileAuthorization.empty()) shown.Metadata.Data.SpecfileAuthorization = "[SET]";
  return toJsonText(shown);
}

}  // namespace vn::cmd
