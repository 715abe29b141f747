#include "cmd/root.h"

int main(int argc, char** argv) {
  // libcurl is not linked: the pre-run opens and initialises it on this thread before the first
  // connection (vnhttp/curl_lib.h); commands that open no connection never load it.
  vn::cmd::Execute(argc, argv);
  return 0;
}
