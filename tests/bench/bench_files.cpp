// Runs one file helper on the paths given, so that a script can time it against the usual
// command-line tools:
//   bench_files md5 FILE [--trim]     prints the digest and the file name, as md5sum does
//   bench_files extract ARCHIVE DEST  extracts a tar.gz
//   bench_files zip DIR ARCHIVE       zips a directory
#include <cstdio>
#include <string>
#include <string_view>

#include "utils/archive.h"
#include "utils/md5.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s md5 FILE [--trim] | extract ARCHIVE DEST | zip DIR ARCHIVE\n", argv[0]);
    return 2;
  }
  std::string_view cmd = argv[1];
  if (cmd == "md5") {
    bool trim = argc > 3 && std::string_view(argv[3]) == "--trim";
    auto d = vn::utils::CalculateMd5SumOnFile(argv[2], trim);
    if (!d) {
      std::fprintf(stderr, "%s\n", d.error().message().c_str());
      return 1;
    }
    std::printf("%s  %s\n", d->c_str(), argv[2]);
    return 0;
  }
  if (argc < 4) return 2;
  vn::Error e;
  if (cmd == "extract") {
    e = vn::utils::ExtractTarGz(argv[2], argv[3]);
  } else if (cmd == "zip") {
    e = vn::utils::CreateZipFromDir(argv[2], argv[3]);
  } else {
    return 2;
  }
  if (e) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
