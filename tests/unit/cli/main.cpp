// The test program of the command-tree library. Run with VN_CLI_TEST_PROGRAM=1 it is the
// program of the test tree instead, which the real shells call back during completion.
#include <cstdlib>

#include <gtest/gtest.h>

#include "test_tree.h"

int main(int argc, char** argv) {
  if (const char* p = std::getenv("VN_CLI_TEST_PROGRAM"); p && std::string(p) == "1")
    return vn::cli::testing::runAsProgram(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
