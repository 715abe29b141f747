/*
 * Spawns a host program with posix_spawn, drains its merged output from a pipe until end of file,
 * then reaps it and turns the wait status into an error text. Two small holder types free the
 * spawn settings on every return path. The order of the last steps matters: the parent closes its
 * write end before reading, or end of file would never come, and reads to the end before waiting,
 * or a child that fills the pipe would block for good.
 */
#include "utils/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vn::utils {

namespace {

struct SpawnActions {
  posix_spawn_file_actions_t a;
  SpawnActions() { posix_spawn_file_actions_init(&a); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&a); }
};

struct SpawnAttr {
  posix_spawnattr_t a;
  SpawnAttr() { posix_spawnattr_init(&a); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

}  // namespace

CmdOutput RunCmdInDirectory(const std::string& dir, const std::string& program, const std::vector<std::string>& args) {
  CmdOutput res;
  int fds[2];
  // Close-on-exec keeps both ends out of spawned programs; the copies that dup2 puts on 1 and 2
  // lose the flag and survive the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    res.err = Error::make("exec: \"{}\": {}", program, sysErrorText(errno));
    return res;
  }
  SpawnActions fa;
  posix_spawn_file_actions_addopen(&fa.a, 0, "/dev/null", O_RDONLY, 0);
  // One pipe for both streams keeps their lines in the order the program wrote them.
  posix_spawn_file_actions_adddup2(&fa.a, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa.a, fds[1], 2);
  // Takes effect in the child before the exec, so a program such as "./build.sh" is looked up in
  // dir while this process keeps its own directory.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa.a, dir.c_str());

  // The child starts with default signal handling and an empty mask, whatever this process
  // (the signal monitor, for one) has blocked or caught.
  SpawnAttr at;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&at.a, &all);
  posix_spawnattr_setsigmask(&at.a, &none);
  // Without these two flags the signal sets stored above would be ignored.
  posix_spawnattr_setflags(&at.a, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // Both calls return the error number itself, so rc is used below and not errno.
  int rc = program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, program.c_str(), &fa.a, &at.a, argv.data(), environ)
               : ::posix_spawn(&pid, program.c_str(), &fa.a, &at.a, argv.data(), environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // Tell a bad working directory apart from a missing program: both come back as ENOENT.
    int dirErr = 0;
    struct stat st {};
    if (!dir.empty()) {
      if (::stat(dir.c_str(), &st) != 0) {
        dirErr = errno;
      } else if (!S_ISDIR(st.st_mode)) {
        dirErr = ENOTDIR;
      }
    }
    if (dirErr != 0) {
      res.err = Error::make("chdir {}: {}", dir, sysErrorText(dirErr));
    } else if (rc == ENOENT && program.find('/') == std::string::npos) {
      res.err = Error::make("exec: \"{}\": executable file not found in $PATH", program);
    } else {
      res.err = Error::make("fork/exec {}: {}", program, sysErrorText(rc));
    }
    return res;
  }

  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // End of file needs every copy of the write end closed, so a background process that inherited
    // the output keeps this loop waiting after the program exits.
    if (n == 0) break;
    res.output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      res.err = Error::make("wait: {}", sysErrorText(errno));
      return res;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    res.err = Error::make("exit status {}", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    res.err = Error::make("signal: {}", strsignal(WTERMSIG(status)));
  }
  return res;
}

}  // namespace vn::utils
