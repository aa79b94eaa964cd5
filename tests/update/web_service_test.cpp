#include "update/web_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(WebService, ApiErrorText) {
  const struct {
    const char* body;
    bool found;
    std::string text;
  } cases[] = {
      {R"({"error":{"code":"denied","message":"Not allowed"}})", true, "Not allowed (denied)"},
      {R"({"error":{"message":"Not allowed"}})", true, "Not allowed"},
      {R"({"error":{"code":"denied","message":""}})", true, "denied"},
      {R"({"error":{"code":5,"message":"Busy"}})", true, "Busy"},  // a code that is no string counts as absent
      {R"({"error":"denied"})", false, "unchanged"},
      {R"({"ok":false})", false, "unchanged"},
  };
  for (const auto& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(ryn::parse_api_error(nlohmann::json::parse(c.body), text), c.found) << c.body;
    EXPECT_EQ(text, c.text) << c.body;
  }
}

TEST(WebService, RememberedOriginIsNormalisedAndChangesOnlyOnce) {
  EXPECT_FALSE(ryn::remember_api_origin(""));
  EXPECT_FALSE(ryn::remember_api_origin("http://plain.example"));
  EXPECT_TRUE(ryn::remember_api_origin("https://Service.Example:443/"));
  EXPECT_EQ(ryn::remembered_api_origin(), "https://service.example");
  EXPECT_FALSE(ryn::remember_api_origin("https://service.example"));
}

}  // namespace
