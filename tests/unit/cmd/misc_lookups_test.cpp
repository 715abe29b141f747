// The look-ups other groups call on the factory (services completion, architectures), through a
// real factory client connected to the fake factory.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../vnxxxapi/support.h"
#include "cmd/misc.h"
#include "cmd/state.h"

namespace {

using vn::testing::FactoryClient;
using vn::testing::FakeServer;

// The server starts on the first call and is shared by the tests of this file, so its log and
// scripted answers would carry over from one test to the next without the reset in WithFactory.
FakeServer& factory() {
  static FakeServer f("factory.mjs");
  return f;
}

// Installs a client of the fake as the run's factory client for one test.
struct WithFactory {
  // Members are built before the constructor's body runs, so client.api is ready when the body
  // stores it as the run's factory client.
  FactoryClient client{factory()};
  WithFactory() {
    factory().reset();
    vn::cmd::state().factoryAPI.store(client.api);
  }
  // The destructor's body runs before client is destroyed, so the shared state lets go of the
  // pointer while the client still exists and no later test can reach a client that is gone.
  ~WithFactory() { vn::cmd::state().factoryAPI.store(nullptr); }
};

vn::cli::Command& dummy() {
  static vn::cli::Command c("x", "x");
  return c;
}

TEST(MiscFactoryLookups, ServicesCompletionOffersEachNameWithEqualsSign) {
  WithFactory w;
  auto got = vn::cmd::getServicesNamesAsTab(dummy(), {}, "");
  // Sorted first, because the order of the candidates is not part of what is checked.
  std::sort(got.values.begin(), got.values.end());
  EXPECT_EQ(got.values, (std::vector<std::string>{"ntp=", "ssh="}));
  EXPECT_EQ(got.directive, vn::cli::CompNoFileComp);
  auto log = factory().log();
  // Stops the test when the count is wrong, since the next line reads log[0].
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/v1/applications/services");
}

TEST(MiscFactoryLookups, ServicesCompletionIsEmptyWhenTheCatalogueCannotBeRead) {
  WithFactory w;
  // Only one answer is scripted to fail, which is enough for the single look-up that follows.
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/applications/services"},
                    {"status", 500},
                    {"body", {{"error", "boom"}}},
                    {"times", 1}});
  auto got = vn::cmd::getServicesNamesAsTab(dummy(), {}, "");
  EXPECT_TRUE(got.values.empty());
  EXPECT_EQ(got.directive, vn::cli::CompNoFileComp);

  // No factory client at all (a completion that could not connect): no candidates either.
  vn::cmd::state().factoryAPI.store(nullptr);
  got = vn::cmd::getServicesNamesAsTab(dummy(), {}, "");
  EXPECT_TRUE(got.values.empty());
  EXPECT_EQ(got.directive, vn::cli::CompNoFileComp);
}

TEST(MiscFactoryLookups, ArchitecturesInTheFactorysOrderFetchedOnce) {
  WithFactory w;
  auto got = vn::cmd::getTabOfArchitectures();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<std::string>{"x86_64", "aarch64"}));
  // The second call must return the same list without asking again, which the single logged
  // request at the end of the test confirms.
  got = vn::cmd::getTabOfArchitectures();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"x86_64", "aarch64"}));
  EXPECT_EQ(vn::testing::requestsTo(factory().log(), "/architectures").size(), 1u);
}

TEST(MiscFactoryLookups, ArchitecturesFailureGivesTheInterpretedError) {
  WithFactory w;
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/architectures"},
                    {"status", 503},
                    {"body", {{"error", "down"}}},
                    {"times", 1}});
  // The scripted 503 has the body text "down", yet the expected message names the status and the
  // connection instead, so the body's text must not show through.
  auto got = vn::cmd::getTabOfArchitectures();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "'503 - service unavailable' - the backend server of your \"default\" connection is not available - "
            "check with your administrator the stack is online and available");
}

}  // namespace
