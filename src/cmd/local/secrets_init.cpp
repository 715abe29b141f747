/*
 * Writes a JSON template with the keys of a project environment's secrets, for the user to fill
 * in. The project argument leads to the environment's identifier, which the factory needs to list
 * the secrets; the target path and the overwrite question come after that, and the write is last,
 * so an earlier failure or refusal leaves an existing file untouched.
 */
#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "cmd/kit.h"
#include "cmd/local/setup.h"
#include "cmd/local/zorvik.h"
#include "cmd/projects/projects.h"
#include "cmd/questions.h"
#include "cmd/state.h"
#include "printer/printer.h"
#include "printer/terminal.h"
#include "utils/files.h"
#include "vnxxxapi/bckapi/bck_projects.h"

namespace vn::cmd {

Error localSecretsInit(Ctx& x) {
  auto& out = x.out;
  auto& logger = x.st().cliLogger;
  out.CustomColorPrintLn("RESET", "\n-- Secrets template file creation --\n");
  auto project = genericGetPrjFromArgs(x.args, true);
  if (!project) return project.error();
  auto envProject = getEnvPrjUUIDFromGlobalEnv(*project);
  if (!envProject) return envProject.error();
  vnapiv1::VNSecrets secrets;
  if (Error e = x.factory().ProjectSecretsListAll(*envProject, secrets)) return e;
  // Tested before the file options are read: a project without secrets ends in success, and
  // nothing is asked.
  if (secrets.Secrets.empty()) {
    logger.warnf("No secret has been detected for project '{}' and environment '{}', no secret file created",
                 project->Slug, envProject->toString());
    out.ForceFlush();
    return {};
  }

  auto file = x.text("secrets-file");
  if (!file) return file.error();
  auto force = x.flag("force");
  if (!force) return force.error();
  std::string path = *file;
  // Without --secrets-file, a project with the slug "prj" gives prj_secrets.json in the current
  // directory.
  if (path.empty()) {
    auto cwd = currentDirectory();
    if (!cwd) return cwd.error();
    path = utils::cleanPath(*cwd + "/" + project->Slug + "_secrets.json");
  }
  struct stat st {};
  // lstat looks at the link itself, so even a dangling link leads to the question. If lstat fails,
  // the code goes on and the write reports what is wrong.
  if (::lstat(path.c_str(), &st) == 0 && !*force) {
    out.CustomColorPrintLn("RESET");
    auto answer =
        vnYesOrNoQuestion(fmt::format("The secret file ({}) already exists, do you want to overwrite it? (y/N)", path));
    if (!answer) return answer.error();
    // An answer other than "y" ends the command in success with the old file kept.
    if (*answer != "y") return {};
  }

  std::map<std::string, std::string> keys;
  // The secrets' values are not copied. The map sorts the keys and merges duplicates. Overwriting
  // sets every key back to the placeholder, so values filled in earlier are lost.
  for (const auto& s : secrets.Secrets) keys[s.Key] = "_TO_COMPLETE_";
  // The file is to hold secrets: 0600 from the start, whatever mode a file it replaces had.
  if (Error e = utils::writeFileAtomic(path, toFileJson(ojson(keys)), utils::kOwnerOnlyFile)) return e;
  out.CustomColorPrintF("GREEN", "Secrets file has been created: '{}'\n", path);
  out.CustomColorPrintLn("ORANGE",
                         "Please fill this file with the secret(s) value(s).\nYou will be able then to package locally "
                         "applications from the project given as argument.");
  return {};
}

}  // namespace vn::cmd
