// A scratch directory per test, removed with everything in it at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vn::testing {

// Owns one directory from construction to destruction. Paths made with operator/ are plain strings
// and do not keep it alive.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer that it can change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vn-utils-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    path_ = p ? p : "";
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing, which would end the program
    // inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary: it is flushed and closed at the end of this statement, so a reader
  // sees the data straight away.
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty text.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

inline mode_t currentUmask() {
  // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
  // process: no other thread should create files meanwhile.
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace vn::testing
