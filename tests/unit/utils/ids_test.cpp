/*
 * Runs one table of strings through the three identifier checks, full UUID, partial UUID and slug
 * with UUID, and compares each answer. Every string goes to all three checks, so a row also shows
 * that no other check accepts it.
 */
#include <gtest/gtest.h>

#include "utils/ids.h"

namespace vn::utils {
namespace {

struct ShapeCase {
  const char* text;
  bool uuid;
  bool partial;
  bool slugUuid;
};

TEST(IdentifierShapes, Table) {
  // Most rejected rows differ from an accepted one in a single point: braces, missing hyphens, one
  // digit too many or too few, or a "g". Upper case is fine in both UUID forms but not in either
  // half of a slug, and a final newline must not slip through.
  const ShapeCase cases[] = {
      {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", true, false, false},
      {"0A1B2C3D-4E5F-6789-ABCD-EF0123456789", true, false, false},
      {"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}", false, false, false},
      {"0a1b2c3d4e5f6789abcdef0123456789", false, false, false},
      {"0a1b2c3d-4e5f-6789-abcd-ef01234567890", false, false, false},
      {"0a1b2c3g-4e5f-6789-abcd-ef0123456789", false, false, false},
      {"1A2B3C4D", false, true, false},
      {"1a2b3c4d", false, true, false},
      {"1a2b3c4", false, false, false},
      {"1a2b3c4d5", false, false, false},
      {"my-app.v2_0a1b2c3d", false, false, true},
      {"a\\b_0a1b2c3d", false, false, true},  // the slug class admits a backslash
      {"My-App_0a1b2c3d", false, false, false},
      {"my-app_0A1B2C3D", false, false, false},
      {"_0a1b2c3d", false, false, false},
      {"my app_0a1b2c3d", false, false, false},
      {"my-app_0a1b2c3", false, false, false},
      {"my-app_0a1b2c3d\n", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidUUID(c.text), c.uuid);
    EXPECT_EQ(IsValidPartialUUID(c.text), c.partial);
    EXPECT_EQ(IsValidSlugUUID(c.text), c.slugUuid);
  }
}

}  // namespace
}  // namespace vn::utils
