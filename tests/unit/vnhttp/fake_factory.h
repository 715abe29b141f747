// The fake factory (tests/fakes/factory.mjs) run as a child process for the HTTP client tests.
#pragma once

#include "../common/fake_server.h"

namespace vn::testing {

class FakeFactory : public FakeServer {
 public:
  explicit FakeFactory(std::vector<std::string> args = {}, std::string basePath = "")
      : FakeServer("factory.mjs", std::move(args), std::move(basePath)) {}
};

}  // namespace vn::testing
