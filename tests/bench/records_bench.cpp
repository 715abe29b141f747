// Throughput of the record codec on a list page of 50 full project records: decoding the text
// into records and encoding them back, next to nlohmann's plain parse and dump of the same bytes.
//   records_bench [fixture.json]    (default: the projects fixture of the unit tests)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "core/json.h"
#include "vnapiv1/projects.h"

using namespace vn;
using namespace vn::vnapiv1;

namespace {

// Runs f repeatedly for about a second, three times; returns the best rate per second.
double rate(const std::function<void()>& f) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    long n = 0;
    double elapsed = 0;
    do {
      f();
      ++n;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 1.0);
    best = std::max(best, n / elapsed);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : std::string(VN_FIXTURES_DIR) + "/projects.json";
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto fixture = parseJson(ss.str());
  if (!fixture || !fixture->contains("VNProjectFull")) {
    std::fprintf(stderr, "records_bench: no VNProjectFull fixture in %s\n", path.c_str());
    return 1;
  }
  // 50 distinct full records, as a page of the factory lists them.
  const ojson& model = (*fixture)["VNProjectFull"][0];
  ojson page = ojson::array();
  for (int i = 0; i < 50; ++i) {
    ojson p = model;
    p["slug"] = fmt::format("demo-prj-{}", i);
    p["name"] = fmt::format("Demo project {}", i);
    p["id"] = fmt::format("6ba7b810-9dad-11d1-80b4-{:012x}", i);
    page.push_back(std::move(p));
  }
  const std::string text = toCompactJson(page);
  ojson envelope = {{"data", page},   {"page", 1},       {"per_page", 50},     {"reverse", false},
                    {"order_by", ""}, {"filter_by", ""}, {"total_entries", 50}};
  const std::string envelopeText = toCompactJson(envelope);

  List<VNProjectFull> records;
  if (Error e = fromJsonText(text, records); e || toJsonText(records) != text) {
    std::fprintf(stderr, "records_bench: the page does not round-trip: %s\n", e.message().c_str());
    return 1;
  }

  std::size_t sink = 0;
  double decodeEncode = rate([&] {
    List<VNProjectFull> r;
    (void)fromJsonText(text, r);
    sink += toJsonText(r).size();
  });
  double decodeOnly = rate([&] {
    List<VNProjectFull> r;
    (void)fromJsonText(text, r);
    sink += r.size();
  });
  double encodeOnly = rate([&] { sink += toJsonText(records).size(); });
  double envelopeRate = rate([&] {
    VNProjects r;
    (void)fromJsonText(envelopeText, r);
    sink += toJsonText(r).size();
  });
  double plain = rate([&] { sink += nlohmann::json::parse(text).dump().size(); });
  double plainOrdered = rate([&] { sink += ojson::parse(text).dump().size(); });

  double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("page: 50 VNProjectFull records, %zu bytes\n", text.size());
  std::printf("%-52s %10s %10s\n", "", "pages/s", "MB/s");
  auto row = [&](const char* what, double r) { std::printf("%-52s %10.0f %10.1f\n", what, r, r * mb); };
  row("records: decode + encode (List<VNProjectFull>)", decodeEncode);
  row("records: decode only", decodeOnly);
  row("records: encode only", encodeOnly);
  row("records: VNProjects envelope, decode + encode", envelopeRate);
  row("nlohmann::json parse + dump", plain);
  row("nlohmann::ordered_json parse + dump", plainOrdered);
  std::printf("records decode+encode / nlohmann parse+dump: %.2f\n", decodeEncode / plain);
  return sink == 0;
}
