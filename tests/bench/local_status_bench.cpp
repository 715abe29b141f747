// Runs the package workspace operations on a gitpkg directory, so that a script can time the
// status engine against md5sum over the same files:
//   bench_local_status checksums DIR   writes DIR/.vn-cli/md5sum.json from the tree
//   bench_local_status status DIR      compares the tree with it; fails unless clean
//   bench_local_status list DIR        prints the tracked files, NUL-terminated, for xargs -0
#include <cstdio>
#include <string>
#include <string_view>

#include "cmd/local/workspace.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s checksums|status|list DIR\n", argv[0]);
    return 2;
  }
  std::string_view cmd = argv[1];
  const std::string dir = argv[2];
  if (cmd == "checksums") {
    if (vn::Error e = vn::cmd::updateOrCreateMD5SumFile(dir, {})) {
      std::fprintf(stderr, "%s\n", e.message().c_str());
      return 1;
    }
    return 0;
  }
  if (cmd == "status") {
    auto st = vn::cmd::checkGitpkgsStatus(dir, false, false);
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().message().c_str());
      return 1;
    }
    if (!st->clean) {
      std::fprintf(stderr, "not clean: %zu added, %zu modified, %zu deleted\n", st->added.size(), st->modified.size(),
                   st->deleted.size());
      return 1;
    }
    return 0;
  }
  if (cmd == "list") {
    auto l = vn::cmd::getLocalGitpkgsFileOrDirsList(dir, true);
    if (!l) {
      std::fprintf(stderr, "%s\n", l.error().message().c_str());
      return 1;
    }
    for (const auto& f : vn::cmd::filterNonGitpkgsFiles(l->files, dir)) std::fwrite(f.c_str(), 1, f.size() + 1, stdout);
    return 0;
  }
  return 2;
}
