#include "cmd/root.h"

int main(int argc, char** argv) {
  vn::cmd::Execute(argc, argv);
  return 0;
}
