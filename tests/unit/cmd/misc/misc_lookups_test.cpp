// The look-ups other groups call on the factory (services completion, architectures), through a
// real factory client connected to the fake factory.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../vnxxxapi/support.h"
#include "cmd/misc/misc.h"
#include "cmd/state.h"

namespace {

using vn::testing::FactoryClient;
using vn::testing::FakeServer;

// The fake starts on first use and is shared by all tests in this program, so scripts and logged
// requests must be cleared between tests.
FakeServer& factory() {
  static FakeServer f("factory.mjs");
  return f;
}

// Installs a client of the fake as the run's factory client for one test.
struct WithFactory {
  // Members are built before the constructor body runs, so the client exists before the reset and
  // the tests count requests from that point on.
  FactoryClient client{factory()};
  WithFactory() {
    factory().reset();
    vn::cmd::state().factoryAPI.store(client.api);
  }
  // This body runs before the client member is destroyed, so the state does not keep a client that
  // is going away. It also runs when an ASSERT leaves the test early.
  ~WithFactory() { vn::cmd::state().factoryAPI.store(nullptr); }
};

// The completion functions take a command and hand back candidates that do not depend on this one,
// so a placeholder is enough.
vn::cli::Command& dummy() {
  static vn::cli::Command c("x", "x");
  return c;
}

TEST(MiscFactoryLookups, ServicesCompletionOffersEachNameWithEqualsSign) {
  WithFactory w;
  auto got = vn::cmd::getServicesNamesAsTab(dummy(), {}, "");
  // Sorted because this test fixes the set of names, not their order.
  std::sort(got.values.begin(), got.values.end());
  EXPECT_EQ(got.values, (std::vector<std::string>{"ntp=", "ssh="}));
  EXPECT_EQ(got.directive, vn::cli::CompNoFileComp);
  auto log = factory().log();
  // Stops the test before log[0] is read when no request was made, and fails when the catalogue
  // was fetched more than once.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/v1/applications/services");
}

TEST(MiscFactoryLookups, ServicesCompletionIsEmptyWhenTheCatalogueCannotBeRead) {
  WithFactory w;
  // Scripts one answer for this method and path. The failure has no error channel in a completion,
  // so it shows as an empty list.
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
  // Compared without sorting, since the order given by the factory has to be kept.
  EXPECT_EQ(*got, (std::vector<std::string>{"x86_64", "aarch64"}));
  got = vn::cmd::getTabOfArchitectures();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"x86_64", "aarch64"}));
  // Two calls, one request: the second result has to come from the list kept after the first.
  EXPECT_EQ(vn::testing::requestsTo(factory().log(), "/architectures").size(), 1u);
}

TEST(MiscFactoryLookups, ArchitecturesFailureGivesTheInterpretedError) {
  WithFactory w;
  // The failure is seen only if a request is really made, so a list fetched in an earlier test
  // must not be carried over to this client.
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/architectures"},
                    {"status", 503},
                    {"body", {{"error", "down"}}},
                    {"times", 1}});
  auto got = vn::cmd::getTabOfArchitectures();
  ASSERT_FALSE(got);
  // The message is built from the status and the connection's alias; the body text "down" does not
  // appear in it.
  EXPECT_EQ(got.error().message(),
            "'503 - service unavailable' - the backend server of your \"default\" connection is not available - "
            "check with your administrator the stack is online and available");
}

}  // namespace

namespace {

const char* const kDistro = "22222222-2222-4222-8222-111111111111";  // "velnora-9", the fake's only one

TEST(MiscFactoryLookups, DistributionByExactUUIDTextOrSlugListFetchedOnce) {
  WithFactory w;
  struct Case {
    std::string identifier;
    bool found;
  };
  // Identifiers are compared whole and as typed. A trailing blank, an added "-x", another letter
  // case or the bare start of a slug finds nothing, and a well-formed but unknown UUID fails like
  // any other text.
  const std::vector<Case> cases = {
      {kDistro, true},
      {"velnora-9", true},
      {"22222222-2222-4222-8222-111111111111 ", false},
      {"22222222-2222-4222-8222-111111111111-x", false},
      {"22222222-2222-4222-8222-1111111111AA", false},
      {"VELNORA-9", false},
      {"velnora", false},
      {"alpha", false},  // a standard project is no distribution
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = vn::cmd::getDistroUUID(c.identifier);
    if (c.found) {
      ASSERT_TRUE(got) << c.identifier << ": " << got.error().message();
      EXPECT_EQ(got->toString(), kDistro) << c.identifier;
    } else {
      ASSERT_FALSE(got) << c.identifier;
      // The message quotes the identifier unchanged, the trailing blank included.
      EXPECT_EQ(got.error().message(), "no distribution has been found with the identifier \"" + c.identifier + "\"");
    }
  }
  // Nine look-ups share one request, so an identifier that is not found does not cause the list to
  // be fetched again.
  EXPECT_EQ(vn::testing::requestsTo(factory().log(), "/projects").size(), 1u) << "one series of requests per run";
}

TEST(MiscFactoryLookups, DistributionUUIDMatchesInLowerCaseTextOnly) {
  WithFactory w;
  // kDistro consists of digits and has no upper-case form, so this case needs a UUID with letters.
  const std::string lower = "abcdef01-2345-4678-89ab-cdef01234567";
  std::string upper = lower;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The second entry has the upper-case form of the first entry's id as its slug. The answer is
  // given once, so both look-ups below must use the same fetched list.
  factory().script({{"method", "GET"},
                    {"path", "/api/v1/projects"},
                    {"times", 1},
                    {"body",
                     {{"data", {{{"id", lower}, {"slug", "lower-one"}}, {{"id", kDistro}, {"slug", upper}}}},
                      {"page", 1},
                      {"per_page", 50},
                      {"total_entries", 2}}}});
  auto byLower = vn::cmd::getDistroUUID(lower);
  ASSERT_TRUE(byLower) << byLower.error().message();
  EXPECT_EQ(byLower->toString(), lower);
  // The upper-case text is no UUID match, but it is the slug of another distribution.
  auto byUpper = vn::cmd::getDistroUUID(upper);
  ASSERT_TRUE(byUpper);
  // A comparison that ignored case would match the first entry and return lower instead.
  EXPECT_EQ(byUpper->toString(), kDistro);
}

TEST(MiscFactoryLookups, ListOfDistributionsStopsAtTheFirstUnknownOne) {
  WithFactory w;
  // The slug and the UUID name the same distribution and both results are kept, so duplicates are
  // not merged. "nope" ends the loop: the ids found so far come back with the error, and the
  // fourth name adds nothing.
  auto [ids, err] = vn::cmd::getTabOfDistrosUUID({"velnora-9", kDistro, "nope", "velnora-9"});
  EXPECT_EQ(ids, (std::vector<std::string>{kDistro, kDistro}));
  EXPECT_EQ(err.message(), "no distribution has been found with the identifier \"nope\"");

  auto [all, none] = vn::cmd::getTabOfDistrosUUID({"velnora-9"});
  EXPECT_FALSE(none);
  EXPECT_EQ(all, (std::vector<std::string>{kDistro}));
  // An empty request is a success with an empty list.
  auto [empty, ok] = vn::cmd::getTabOfDistrosUUID({});
  EXPECT_FALSE(ok);
  EXPECT_TRUE(empty.empty());
}

TEST(MiscFactoryLookups, DistributionRequestFailureIsReturned) {
  WithFactory w;
  factory().script(
      {{"method", "GET"}, {"path", "/api/v1/projects"}, {"status", 401}, {"body", {{"error", "x"}}}, {"times", 1}});
  auto got = vn::cmd::getDistroUUID("velnora-9");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "the access token of \"default\" connection is expired, please generate a new one");
  // The scripted 401 is used up, so this call gets the fake's normal answer. It succeeds only if
  // the earlier failure was not kept as the result.
  auto [ids, err] = vn::cmd::getTabOfDistrosUUID({"velnora-9"});
  EXPECT_FALSE(err) << "a later call asks again and finds it";
  EXPECT_EQ(ids, (std::vector<std::string>{kDistro}));
}

}  // namespace
