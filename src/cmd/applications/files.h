// The packaging files of an application's branch: the `applications files` commands and the
// routines underneath, which the creation, the local package commands and the download
// commands of builds, tests and audits share (upload, download of named files or of the whole
// branch, the branch check, the download directory).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmd/kit.h"
#include "core/error.h"
#include "core/uuid.h"
#include "printer/tabwriter.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::cmd {

// ---- Shared routines ---------------------------------------------------------------------------

// Uploads the local files, by base name, in one request to the branch ("" is the default one),
// then marks executable those that have an execute bit. Every path is examined (and an unknown
// branch refused) before anything is sent. No path: nothing at all.
Error uploadFileUtility(const std::vector<std::string>& paths, const std::string& branch, const UUID& application);
// Downloads each named file of the branch into dir ("" is the working directory), marking
// executable those the factory marks so. A failed download does not stop the others: the
// routine then fails at the end; a failed record look-up or mode change stops it at once.
// With progress, one step line per file.
Error downloadSomeGitPkgsAppFiles(const std::string& dir, const std::string& branch,
                                  const std::vector<std::string>& names, bool progress, const UUID& application);
// The branch's archive, extracted into dir and then removed. An extraction that fails (a
// member leaving dir among others) leaves the archive in place.
Error downloadAllGitPkgsAppFiles(const std::string& dir, const std::string& branch, const UUID& application);
// Whether the application has that branch; "" (the default branch) always, without a request.
Result<bool> doesBranchExistForApp(const std::string& branch, const UUID& application);
// The command's --directory made absolute ("~" expanded) and created when missing.
Result<std::string> manageDownloadDir(cli::Command& c);

// The name of the branch archive of an application: "app_<UUID>.tar.gz".
std::string gitpkgArchiveName(const UUID& application);
// The mode a downloaded file marked executable gets: its mode plus the execute bits the umask
// lets through.
mode_t executableMode(mode_t current, mode_t umask);

// ---- Handlers ----------------------------------------------------------------------------------

Error uploadFilesApplication(Ctx& x);
Error listApplicationFiles(Ctx& x);
Error removeFilesApplication(Ctx& x);
Error downloadFilesApplication(Ctx& x);
Error moveFilesApplication(Ctx& x);
Error execFilesApplication(Ctx& x);

// ---- Display -----------------------------------------------------------------------------------

// One page of files: names, or with verbose "name\t(N bytes)[\t[executable]]". No header.
Error displayFilesList(const vnapiv1::List<vnapiv1::VNFile>& page, bool verbose, printer::TabWriter& w);

}  // namespace vn::cmd
