// Result files of the factory's tasks (build logs and artefacts, audit and test logs): their
// addresses below a base address, their local names, the download of a build's subtask files
// and the zip of what a run downloaded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"

namespace vn::cmd {

// Where one file of a results list is fetched from and the name it gets on disk.
struct ResultFile {
  std::string url;   // base, "/" and the name, its "%", "?", "#" and blanks percent-encoded
  std::string name;  // the name's last path element
};
// The file `name` below the base address (already parsed). A name whose last element is "",
// "." or ".." (or holds control characters) has no local name and is refused.
Result<ResultFile> resultFileOf(const std::string& base, const std::string& name);
// Fetches an absolute address into path with the factory's client (on another origin than the
// factory's, without its credentials): the HTTP status (500 without one) and the error; any
// status but 200 leaves path as it was.
std::pair<int, Error> downloadResultFile(const std::string& url, const std::string& path);

// The one directory name a subtask label gives: blanks and "/" become "_", and "", "." or ".."
// take a leading "_".
std::string subtaskDirName(const std::string& label);

// A new, empty staging directory of this run in dir, for the files of a --zip download.
Result<std::string> makeZipStagingDir(const std::string& dir);
// Writes dir/<prefix>-<id>.zip from the files under staging (names relative to it), through a
// temporary file renamed at the end, then removes staging; returns the archive's path. With no
// file staged it fails and removes staging; when the archive cannot be written, staging stays
// and the error names it.
Result<std::string> zipLogs(const std::string& dir, const std::string& staging, const std::string& prefix,
                            const std::string& id);

// What one download command fetches from each subtask of a build.
struct BuildDownloadRequest {
  std::int64_t build = 0;
  std::string list;  // "logs", "rpms" or "files"
  bool zipAllowed = false;
  std::string downloading;  // formats, each with the subtask label (and the error for problem)
  std::string problem;
  std::string nothing;
  std::string final;  // the build ID and the path
};

Error mainBuildDownload(Ctx& x, const BuildDownloadRequest& request);
// The "logs" lists of the build's subtasks, --zip allowed.
Error buildGetLogs(Ctx& x, std::int64_t build, const std::string& kind);
// The artefacts: "files" for an image, "rpms" for an application.
Error buildDownloadArtefact(Ctx& x, std::int64_t build, const std::string& kind);

}  // namespace vn::cmd

namespace vn::cmd {

// `applications builds logs` and `applications builds download`: the banner, the build of the
// command line (an integer, else the application's latest build), then the download.
Error buildGetLogsApplication(Ctx& x);
Error buildDownloadApp(Ctx& x);

}  // namespace vn::cmd
