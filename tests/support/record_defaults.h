#pragma once

// Tables of record fields against their expected defaults. FIELD(expr, expected) converts the
// expected value to the field's own type, so a float field compares against a float.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace qelvo_test {

struct FieldCase {
  std::string name;
  std::string actual;
  std::string expected;
};

inline void expect_fields(const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace qelvo_test

// clang-format off
#define FIELD(expr, expected)                                                             \
  qelvo_test::FieldCase{#expr, ::testing::PrintToString(expr),                            \
                        ::testing::PrintToString(                                         \
                            static_cast<std::decay_t<decltype(expr)>>(expected))}
// clang-format on
