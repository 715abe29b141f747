#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cmd/root.h"

int main(int argc, char** argv) {
  // libcurl is not linked: the pre-run opens and initialises it on this thread before the first
  // connection (vnhttp/curl_lib.h); commands that open no connection never load it.
  vn::cmd::Execute(argc, argv);
#ifndef __SANITIZE_ADDRESS__
  // The run is over: output written, connections closed, files saved. Ending here, as the
  // shut-down does on every other path, skips the exit-time clean-ups of the libraries opened at
  // run time (libcurl's thirty, OpenSSL), which cost a tenth of a short command. Sanitizer builds
  // return, so that the leak check still runs.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
#endif
  return 0;
}
