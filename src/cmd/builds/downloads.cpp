// Downloads of the result files of a build's subtasks, and the zip of a download.
#include "cmd/builds/downloads.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>

#include "cmd/applications/files.h"
#include "cmd/builds/builds.h"
#include "cmd/display_helpers.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "utils/archive.h"
#include "utils/files.h"
#include "utils/url.h"
#include "vnhttp/client.h"
#include "vnxxxapi/bckapi/bck_init.h"

namespace vn::cmd {

namespace {

// Escapes what would end the path or start a query or fragment; escapeURLText does the rest.
std::string escapeName(const std::string& name) {
  // Works on bytes, as unsigned char: with a signed char, the bytes of a UTF-8 letter would be
  // negative and match the test for blanks and control characters. "a b#1" becomes "a%20b%231". A
  // "/" is kept, since a name may hold a path below the base address.
  std::string out;
  for (unsigned char c : name) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c == 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// The address keeps the whole name while the local name is only its last element: "rpms/a b.rpm"
// is fetched from base/rpms/a%20b.rpm and written as "a b.rpm". A name such as "logs/" leaves an
// empty last element and is refused.
Result<ResultFile> resultFileOf(const std::string& base, const std::string& name) {
  auto slash = name.rfind('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // The local name must stay one plain name inside the directory it is written to.
  if (!utils::isPlainFileName(last))
    return failf("the file name \"{}\" does not end with a name that can be written locally", name);
  return ResultFile{base + "/" + escapeName(name), last};
}

// When no request can be made, 500 stands in for the status, so that a caller testing only for 200
// still sees a failure.
std::pair<int, Error> downloadResultFile(const std::string& url, const std::string& path) {
  auto api = factoryAPI();
  if (!api) return {500, api.error()};
  auto http = (*api)->HTTPCli;
  if (!http) return {500, Error("the factory connection is not open")};
  return http->DownloadFile(url, path, true, "", {});
}

// The result is one path element that stays below the download directory: "build x86/64" gives
// "build_x86_64", "" gives "_" and ".." gives "_..".
std::string subtaskDirName(const std::string& label) {
  std::string out = label;
  for (char& c : out)
    if (c == ' ' || c == '/') c = '_';
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

Result<std::string> makeZipStagingDir(const std::string& dir) {
  std::string tmpl = dir + "/tmp_zip_dir-XXXXXX";
  // mkdtemp replaces the six X in place and creates the directory, so the template must be a
  // writable string; after the call it holds the real path.
  if (!::mkdtemp(tmpl.data())) return failf("cannot create a staging directory in {}: {}", dir, sysErrorText(errno));
  return tmpl;
}

Result<std::string> zipLogs(const std::string& dir, const std::string& staging, const std::string& prefix,
                            const std::string& id) {
  // With an error code, remove_all reports a failure through ec instead of throwing.
  std::error_code ec;
  auto [tree, walkErr] = utils::FindAllFilesAndDirsRecursively(staging);
  if (walkErr) return failf("the downloaded files are in {}: {}", staging, walkErr.message());
  if (tree["files"].empty()) {
    // The outcome of this removal is ignored, because the missing files are the error worth
    // reporting.
    std::filesystem::remove_all(staging, ec);
    return fail("nothing to archive: no file has been downloaded");
  }
  // The archive is written beside the staging directory, not inside it, so it cannot become part
  // of its own content. For build 42 of mainBuildDownload the name is "vn-build-42.zip".
  const std::string archive = dir + "/" + prefix + "-" + id + ".zip";
  if (Error e = utils::CreateZipFromDir(staging, archive, &state().cliLogger))
    return failf("cannot write the archive {} ({}): the downloaded files are in {}", archive, e.message(), staging);
  // Staging goes only after the archive is complete; removing it earlier would lose the sole copy
  // of the files if the zip failed.
  std::filesystem::remove_all(staging, ec);
  if (ec) return failf("remove {}: {}", staging, ec.message());
  return archive;
}

// A file that cannot be fetched is reported and counted, and the others are still tried; an error
// while creating a directory or the archive ends the command at once.
Error mainBuildDownload(Ctx& x, const BuildDownloadRequest& req) {
  vnapiv1::VNBuildFull build;
  if (Error e = x.factory().BuildGet(build, std::to_string(req.build))) return e;
  auto dir = manageDownloadDir(x.cmd);
  if (!dir) return dir.error();
  bool zip = false;
  // The flag is looked up only for commands that allow a zip, so the others need not declare it.
  if (req.zipAllowed) {
    auto z = x.flag("zip");
    if (!z) return z.error();
    zip = *z;
  }
  const std::string& base = build.Task.BaseURL;
  // Checked once, before any staging directory exists, because resultFileOf joins names to the
  // base address without parsing it again.
  if (auto parsed = utils::parseURL(base); !parsed) return parsed.error();
  std::string target = *dir;
  if (zip) {
    auto staging = makeZipStagingDir(*dir);
    if (!staging) return staging.error();
    target = *staging;
  }

  int failures = 0;
  auto problem = [&](const std::string& label, const std::string& text) {
    x.out.CustomColorPrint("RED", fmt::format(fmt::runtime(req.problem), displayText(label), text));
    ++failures;
  };
  for (const auto& sub : build.Task.Subtasks) {
    const auto& r = sub.Results;
    // Any list name other than "logs" or "files" selects the RPMs.
    const vnapiv1::List<std::string>& files = req.list == "logs" ? r.Logs : req.list == "files" ? r.Files : r.RPMS;
    // A subtask without files is not a failure: it gets a notice, no directory, and leaves the
    // count alone.
    if (files.empty()) {
      x.out.CustomColorPrint("YELLOW", fmt::format(fmt::runtime(req.nothing), displayText(sub.Label)));
      continue;
    }
    const std::string subDir = target + "/" + subtaskDirName(sub.Label);
    if (Error e = utils::MkdirAll(subDir, 0755)) return e;
    x.out.CustomColorPrint("RESET", fmt::format(fmt::runtime(req.downloading), displayText(sub.Label)));
    // Flushed before the transfer, which may block for long, so that the user sees which subtask
    // is being fetched.
    x.out.ForceFlush();
    for (const auto& name : files) {
      auto file = resultFileOf(base, name);
      if (!file) {
        problem(sub.Label, file.error().message());
        continue;
      }
      auto [status, err] = downloadResultFile(file->url, subDir + "/" + file->name);
      if (err) problem(sub.Label, err.message());
      // The status is tested apart from the error, so that a reply such as 404 counts as a failure
      // even when err is empty.
      if (status != 200)
        problem(sub.Label, fmt::format("{} status received during download attempt on {}", status, file->url));
      x.out.ForceFlush();
    }
  }

  std::string finalPath = target;
  if (zip) {
    auto archive = zipLogs(*dir, target, "vn-build", std::to_string(req.build));
    if (!archive) return archive.error();
    finalPath = *archive;
  }
  // Shown even after failures, since the files that did arrive are at this path.
  x.out.CustomColorPrint("CYAN", fmt::format(fmt::runtime(req.final), req.build, finalPath));
  if (failures > 0) {
    x.out.ForceFlush();
    return Error("at least one error appeared during the download(s)");
  }
  return {};
}

Error buildGetLogs(Ctx& x, std::int64_t build, const std::string&) {
  return mainBuildDownload(x, {.build = build,
                               .list = "logs",
                               .zipAllowed = true,
                               .downloading = "Downloading logs for subtask \"{}\"...\n",
                               .problem = "A problem appeared while downloading \"{}\": {}\n",
                               .nothing = "No logs available for subtask \"{}\"\n",
                               .final = "The build logs for build \"{}\" are available in: {}\n"});
}

// A kind containing "image" takes the "files" lists, any other the RPMs. Without a zip the files
// stay in one directory per subtask below the download directory.
Error buildDownloadArtefact(Ctx& x, std::int64_t build, const std::string& kind) {
  return mainBuildDownload(x, {.build = build,
                               .list = kind.find("image") != std::string::npos ? "files" : "rpms",
                               .zipAllowed = false,
                               .downloading = "Downloading artefact for subtask \"{}\"...\n",
                               .problem = "A problem appeared while downloading artefact for \"{}\": {}\n",
                               .nothing = "No artefact available for subtask \"{}\"\n",
                               .final = "Artefact file(s) for build \"{}\" available in: {}\n"});
}

}  // namespace vn::cmd
