// Loopback benchmark of the HTTP client: one download or one upload of a file, timed by the
// caller (scripts/bench-http.sh runs it under /usr/bin/time next to curl doing the same).
//   http_bench download <absolute URL> <local file>
//   http_bench upload <endpoint> <request path> <local file>
#include <chrono>
#include <cstdio>
#include <string>

#include "vnhttp/client.h"

int main(int argc, char** argv) {
  using namespace vn::vnhttp;
  if (vn::Error err = globalInit()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s download <url> <file> | upload <endpoint> <path> <file>\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  HTTPClientConfig conf;
  // Both API clients of the program configure an API key, so creation sends no request.
  conf.HeaderAPIKeyName = "Authorization";
  conf.Apikey = "Bearer vn-test-token";
  conf.LogLevel = kLevelWarning;
  conf.LogOut = [](int, std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
  conf.TooLongThresholdStandard = std::chrono::hours(1);
  conf.TooLongThresholdMultipart = std::chrono::hours(1);
  auto start = std::chrono::steady_clock::now();
  vn::Error err;
  if (mode == "download") {
    auto r = HTTPNewClient("http://127.0.0.1", conf);
    if (r.err) return std::fprintf(stderr, "%s\n", r.err.message().c_str()), 1;
    auto [status, e] = r.client->DownloadFile(argv[2], argv[3], true, "");
    err = e;
  } else if (mode == "upload" && argc >= 5) {
    auto r = HTTPNewClient(argv[2], conf);
    if (r.err) return std::fprintf(stderr, "%s\n", r.err.message().c_str()), 1;
    vn::ojson reply;
    err = r.client->UploadFile(argv[4], argv[3], "file", &reply, {true});
    if (!err) std::fprintf(stderr, "server read %s bytes\n", reply["size"].dump().c_str());
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  std::fprintf(stderr, "%s took %.3f s\n", mode.c_str(), secs);
  return 0;
}
