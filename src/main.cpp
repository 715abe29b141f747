#include "cmd/root.h"

int main(int argc, char** argv) {
  // libcurl's global set-up (it costs several milliseconds, mostly OpenSSL) is done by the
  // HTTP client when the first one is made, on the main thread; commands that open no
  // connection never pay for it.
  vn::cmd::Execute(argc, argv);
  return 0;
}
