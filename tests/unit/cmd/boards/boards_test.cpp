// The short form of a board's public keys, whatever frame, line breaks and characters they come in.
#include <gtest/gtest.h>

#include "cmd/boards/boards.h"

namespace vn::cmd {
namespace {

TEST(BoardPublicKey, ShortFormKeepsBothEndsOfTheBody) {
  struct Case {
    const char* name;
    std::string key;
    std::string want;
  };
  const Case cases[] = {
      {"PEM frame",
       "-----BEGIN PUBLIC KEY-----\nAAAABBBBCCCCDDDDEEEE\nFFFFGGGGHHHHIIIIJJJJ\n-----END PUBLIC KEY-----\n",
       "AAAABBBBCCCCDDDD[..]GGGGHHHHIIIIJJJJ"},
      {"PKCS #1 label, blank lines after the boundary",
       "-----BEGIN RSA PUBLIC KEY-----\n\n\nMIIBCgKCAQEAxyz1234\n-----END RSA PUBLIC KEY-----",
       "MIIBCgKCAQEAxyz1[..]BCgKCAQEAxyz1234"},
      {"short dash runs", "-BEGIN PUBLIC KEY-\nabc\n-END PUBLIC KEY-\n", "abc[..]abc"},
      {"one line of 10", "ABCDEFGHIJ", "ABCDEFGHIJ[..]ABCDEFGHIJ"},
      {"empty", "", "[..]"},
      {"a newline alone", "\n", "[..]"},
      {"one leading and one trailing newline dropped", "\nabcdefghijklmnopqrstuvwxyz\n",
       "abcdefghijklmnop[..]klmnopqrstuvwxyz"},
      {"not a public key boundary: kept", "-----BEGIN PRIVATE KEY-----\nxyz", "-----BEGIN PRIVA[..]xyz"},
      {"dashes inside the body are kept", "ab-cd", "ab-cd[..]ab-cd"},
      {"multi-byte characters are never cut", "ééééééééééééééééééé", "éééééééééééééééé[..]éééééééééééééééé"},
  };
  for (const auto& c : cases) EXPECT_EQ(extractPartialPubKey(c.key), c.want) << c.name;
}

}  // namespace
}  // namespace vn::cmd
