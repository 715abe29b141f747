// Throughput of the record codec on a list page of 50 full project records, every field of the
// VNProjectFull table filled with values of the factory's kind: decoding the reply text into the
// records and encoding them back, against two anchors measured in the same run on the same bytes,
// a plain nlohmann parse and dump and a bare simdjson on-demand parse that visits every value.
// The cases take turns, round after round, so that a busy machine slows them alike; each figure
// is the median over the rounds, and so is each ratio (taken within a round).
//   records_bench [rounds]      (default 15)
//   records_bench --page        prints the page and exits
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/json.h"
#include "vnapiv1/codec_impl.h"
#include "vnapiv1/projects.h"

using namespace vn;
using namespace vn::vnapiv1;

namespace {

// Derives the bytes from the two numbers alone, so equal arguments give equal UUIDs and records
// can refer to each other. Bytes 6 and 8 are then forced to the version 4 and variant bits: for
// (7, 0) byte 6 goes from 0xfb to 0x4b, and byte 8 from 0x1d to 0x9d.
UUID uuidOf(unsigned a, unsigned b) {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>((a * 131 + b * 31 + i * 17) & 0xff);
  bytes[6] = static_cast<std::uint8_t>(0x40 | (bytes[6] & 0x0f));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3f));
  return UUID(bytes);
}

// The day stays within 1 to 28, which is valid in every month; i = 13 gives 2024-02-14. The parse
// result is dereferenced unchecked, so i must not be negative and rest must complete a valid RFC
// 3339 time, starting at its "T".
Time timeOf(int i, const char* rest) {
  return *Time::parseRFC3339(fmt::format("2024-{:02}-{:02}{}", 1 + i % 12, 1 + i % 28, rest));
}

VNArch arch(const char* id, unsigned n) { return {id, uuidOf(7, n), true, n == 0}; }

// k picks the release: 0 gives a mandatory Fedora 38 with an empty sub-version, 1 an optional
// Fedora 39 with "updates".
VNDistro distro(int i, int k) {
  VNDistro d;
  d.ID = uuidOf(100 + i, k);
  d.Slug = fmt::format("fedora-{}", 38 + k);
  d.Name = "Fedora Linux";
  d.Version = fmt::format("{}", 38 + k);
  d.SubVersion = k ? "updates" : "";
  d.Set = true;
  d.Mandatory = k == 0;
  d.Description = fmt::format("Fedora Linux {} & <updates>", 38 + k);
  d.Architectures = std::vector<VNArch>{arch("x86_64", 0), arch("aarch64", 1)};
  d.NbRPMsPerArch.markFilled();
  d.NbRPMsPerArch = {{"aarch64", 61234 + i}, {"x86_64", 65873 + i * 3}};
  return d;
}

VNEnvironment environment(int i, const char* name, bool def) {
  return {name, fmt::format("{} of project {}", name, i), uuidOf(200 + i, 0), fmt::format("acme-platform-{}", i), def,
          !def};
}

VNObjectAccessToken token(int i, int k) {
  VNObjectAccessToken t;
  t.ID = uuidOf(300 + i, k);
  // The three times differ in form on purpose of coverage: six fraction digits, one digit with an
  // offset, and none. The round-trip check in main needs each form kept as written.
  t.CreatedAt = timeOf(i, "T08:15:30.123456Z");
  t.UpdatedAt = timeOf(i + k, "T09:42:11.5+02:00");
  t.LastUsedAt = timeOf(i + 3, "T17:03:59Z");
  // Only the middle part goes through fmt, and its number varies with i and k, for example 120 for
  // (12, 0).
  t.JWT = "eyJhbGciOiJIUzI1NiJ9." + fmt::format("eyJzdWIiOiJwcm9qZWN0LXt9IiwiaWF0IjoxNzE{}MDAwMDAwfQ", i * 10 + k) +
          ".SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV";
  t.ExpirationTime = timeOf(i, "T00:00:00Z");
  t.ObjectType = "project";
  t.ProjectID = uuidOf(200 + i, 0);
  t.UpdatedByID = uuidOf(400, k);
  return t;
}

// One full project record, every field set as the factory sets them.
VNProjectFull project(int i) {
  VNProjectFull p;
  p.ID = uuidOf(200 + i, 0);
  p.Slug = fmt::format("acme-platform-{}", i);
  p.ObjType = "project";
  p.CreatedAt = timeOf(i, "T08:15:30.25+01:00");
  p.UpdatedAt = timeOf(i + 1, "T11:04:07.981Z");
  p.State = VNPrjStateStable;
  p.Name = fmt::format("ACME platform {}", i);
  p.Version = fmt::format("{}.{}", 2 + i % 3, i % 10);
  p.SubVersion = i % 2 ? "rc1" : "";
  // The newline and the quotes need JSON escapes, so neither decoding nor encoding can treat this
  // string as a plain copy.
  p.Description = fmt::format("Devices of the ACME series {}.\nBuilt nightly; see the \"notes\" for <changes>.", i);
  // Steps of 3.25 from 61.5 up to 81 are exact in a float; i = 3 gives 71.25.
  p.Coverage = 61.5f + static_cast<float>(i % 7) * 3.25f;
  p.Type = i % 5 ? VNProjectTypeStandard : VNProjectTypeReleased;
  p.SupportedObjects = {true, true, i % 3 == 0};
  p.IsDistribution = false;
  p.Distributions = std::vector<VNDistro>{distro(i, 0)};
  p.Architectures = std::vector<VNArch>{arch("x86_64", 0), arch("aarch64", 1)};
  p.UserCreatorID = uuidOf(400, 1);
  p.PseudoCreator = "alice.martin";
  p.ShortReleaseNaming = i % 2 == 0;
  p.UpdatedByUserID = uuidOf(400, 2);
  p.UpdatedByUserPseudo = "bob.durand";
  p.NbApps = 40 + i;
  p.NbRPMsPerArch.markFilled();
  p.NbRPMsPerArch = {{"aarch64", 1200 + i}, {"x86_64", 1342 + i}};
  p.Bookmarked = i % 4 == 0;
  p.MyEnvironment = environment(i, "default", true);
  p.Environments = std::vector<VNEnvironment>{environment(i, "staging", false)};
  p.Parent = VNObjParent{uuidOf(500, i), fmt::format("acme-base-{}", i % 4), "default", "project",
                         JsonValue(ojson{{"kind", "released"}, {"level", 2}})};
  p.FullData = true;
  p.CurrentUserInfo.ID = uuidOf(400, 1);
  p.CurrentUserInfo.Pseudo = "alice.martin";
  p.CurrentUserInfo.FirstName = "Alice";
  p.CurrentUserInfo.LastName = "Martin";
  p.CurrentUserInfo.ObjectType = "project";
  // Reads p.ID, so it has to come after the ID is set above.
  p.CurrentUserInfo.ObjectID = p.ID;
  p.CurrentUserInfo.Type = "user";
  p.CurrentUserInfo.Roles = std::vector<VNRole>{{uuidOf(600, 0), "Administrator", "admin", "project"}};
  p.CurrentUserInfo.InvitationStatus = "accepted";
  // The first entry reuses the UUID given to Parent.
  p.Inheritances = std::vector<VNInheritance>{{uuidOf(500, i), 1}, {uuidOf(501, i), 2}};
  p.Repos = std::vector<VNRepo>{{distro(i, 1), "https://repo.acme.example/builds/fedora-39", "stable"}};
  p.ProjectAccessTokens = std::vector<VNObjectAccessToken>{token(i, 0)};
  p.AutoRebuildCurrentChanges = true;
  p.AutoRebuildParentChanges = i % 2 == 0;
  return p;
}

namespace od = simdjson::ondemand;

// The anchor: simdjson's own parse of the page, every value visited once and read as the kind
// it is (strings unescaped, numbers converted), nothing kept.
void visit(od::value v, std::size_t& sink) {
  // On-demand values are read forward from the input and can't be kept for later, so each is
  // consumed here as it is met. Adding to sink makes the work observable.
  switch (v.type().value()) {
    case od::json_type::array:
      for (auto e : v.get_array()) visit(e.value(), sink);
      break;
    case od::json_type::object:
      for (auto f : v.get_object()) {
        sink += f.unescaped_key().value().size();
        visit(f.value(), sink);
      }
      break;
    case od::json_type::string:
      sink += v.get_string().value().size();
      break;
    case od::json_type::number:
      sink += static_cast<std::size_t>(v.get_number().value().get_double() != 0);
      break;
    case od::json_type::boolean:
      sink += v.get_bool().value();
      break;
    case od::json_type::null:
      sink += v.is_null();
      break;
  }
}

// Averages over as many runs as fill the budget. The body runs before the test, so n is at least
// 1: with a budget of 0.15 s, a 0.04 s call runs four times and a 0.2 s call once.
double secondsPer(const std::function<void()>& f, double budget) {
  using clock = std::chrono::steady_clock;
  auto start = clock::now();
  long n = 0;
  double elapsed = 0;
  do {
    f();
    ++n;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < budget);
  return elapsed / static_cast<double>(n);
}

// Takes a copy, so sorting leaves the caller's round order alone. The list must not be empty. {3,
// 1, 2} gives 2, and {4, 1, 3, 2} gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  List<VNProjectFull> page;
  page.markFilled();
  for (int i = 0; i < 50; ++i) page.push_back(project(i));
  const std::string text = toJsonText(page);
  if (argc > 1 && std::string_view(argv[1]) == "--page") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  // atoi yields 0 for text that is no number, so such an argument, like zero or a negative one,
  // becomes one round. This keeps the lists given to median from being empty.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

  // The text must take the text reader's own path, and come back byte for byte.
  List<VNProjectFull> records;
  detail::DecodeCtx ctx;
  auto read = [](detail::TextReader& in, void* a) {
    auto& [r, c] = *static_cast<std::pair<List<VNProjectFull>*, detail::DecodeCtx*>*>(a);
    detail::readText(in, *r, *c);
  };
  // Bundles the target list and the context behind the single void pointer that read receives.
  std::pair<List<VNProjectFull>*, detail::DecodeCtx*> job{&records, &ctx};
  // The tests run in order, so records is encoded only after a decode without errors. The last one
  // compares lengths, not bytes, because nlohmann::json sorts object keys and its output is
  // ordered differently.
  if (!detail::readDocument(text, read, &job) || ctx.errors || toJsonText(records) != text ||
      toCompactJson(nlohmann::json::parse(text)).size() != text.size()) {
    std::fprintf(stderr, "records_bench: the page does not round-trip through the text reader\n");
    return 1;
  }

  std::size_t sink = 0;
  // simdjson needs readable padding after the text; making that copy here keeps it out of the
  // timings.
  simdjson::padded_string padded(text);
  od::parser parser;
  struct Case {
    const char* name;
    std::function<void()> run;
    std::vector<double> secs = {};
  };
  // The order matters: the ratios below use positions 0, 4 and 6. The lambdas capture by
  // reference, so the text, the records and the parser must outlive this list.
  std::vector<Case> cases = {
      {"records: decode + encode",
       [&] {
         // A fresh list in each run makes allocation part of the measured cost.
         List<VNProjectFull> r;
         (void)fromJsonText(text, r);
         sink += toJsonText(r).size();
       }},
      {"records: decode",
       [&] {
         List<VNProjectFull> r;
         (void)fromJsonText(text, r);
         sink += r.size();
       }},
      {"records: encode", [&] { sink += toJsonText(records).size(); }},
      {"records through a tree: decode + encode (before)",
       [&] {
         List<VNProjectFull> r;
         (void)detail::fromJsonTextViaTree(text, r);
         sink += toCompactJson(toJson(r)).size();
       }},
      {"anchor: nlohmann::json parse + dump", [&] { sink += nlohmann::json::parse(text).dump().size(); }},
      {"nlohmann::ordered_json parse + dump", [&] { sink += ojson::parse(text).dump().size(); }},
      {"anchor: simdjson on-demand parse, every value",
       [&] {
         od::document doc = parser.iterate(padded);
         visit(doc.get_value().value(), sink);
       }},
  };
  std::vector<double> vsNlohmann, vsSimdjson;
  for (int r = 0; r < rounds; ++r) {
    // Seven cases of at least 0.15 s each make a round last over a second, so the default 15
    // rounds take about 16 s or more.
    for (auto& c : cases) c.secs.push_back(secondsPer(c.run, 0.15));
    // The two ratios point opposite ways. Here the anchor is on top, so higher is better: 12 ms
    // against 3 ms gives 4. In the next one the records are on top, so lower is better.
    vsNlohmann.push_back(cases[4].secs.back() / cases[0].secs.back());
    vsSimdjson.push_back(cases[0].secs.back() / cases[6].secs.back());
  }

  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("page: 50 VNProjectFull records, %zu bytes; median of %d rounds\n", text.size(), rounds);
  std::printf("  %-50s %9s %9s\n", "", "ms/page", "MB/s");
  for (const auto& c : cases) {
    // s is in seconds and mb in units of 10^6 bytes: 0.2 MB in 0.002 s prints as 2.000 ms and
    // 100.0 MB/s.
    double s = median(c.secs);
    std::printf("  %-50s %9.3f %9.1f\n", c.name, s * 1e3, mb / s);
  }
  std::printf("records decode+encode: %.2fx the speed of nlohmann parse+dump (target: at least 3x)\n",
              median(vsNlohmann));
  std::printf("records decode+encode: %.2fx the time of a bare simdjson parse\n", median(vsSimdjson));
  // Using sink in the exit status keeps the measured work from being optimized away. The status is
  // 0 once anything was counted; missing the speed target doesn't change it.
  return sink == 0;
}
