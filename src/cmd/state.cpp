#include "cmd/state.h"

namespace vn::cmd {

State& state() {
  // Never destroyed: the signal thread may still reach it while the process ends.
  static State* s = new State();
  return *s;
}

}  // namespace vn::cmd
