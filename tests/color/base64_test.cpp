/*
 * Checks encode_base64 and decode_base64 against fixed vectors, round trips, lenient input,
 * refusals with their exact messages, and the output of the system's base64 tool on installed
 * colour profiles. Decoding reports success through its return value and fills a caller's string;
 * an optional third argument receives the error text. The profile test depends on the machine it
 * runs on and skips itself when too few profiles are found.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "color_test_util.h"
#include "tool_run.h"

namespace ryn {
namespace {

TEST(Base64, Rfc4648VectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(encode_base64(plain), encoded) << plain;
    // The old content proves that decoding replaces the string rather than appending, even for the
    // empty vector.
    std::string decoded = "stale";
    std::string error;
    EXPECT_TRUE(decode_base64(encoded, decoded, &error)) << encoded;
    EXPECT_EQ(decoded, plain);
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // 37 leaves remainder 1 when divided by 3, so lengths 0, 37 and 74 end in no, two and one "=" in
  // turn. Each part is a suffix, so even the 37-byte one holds the high values 219 to 255.
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    const std::string part = bytes.substr(bytes.size() - n);
    std::string back;
    ASSERT_TRUE(decode_base64(encode_base64(part), back));
    EXPECT_EQ(back, part);
  }
}

TEST(Base64, WhiteSpaceIsIgnoredAnywhere) {
  std::string out;
  ASSERT_TRUE(decode_base64("YW Jj\n", out));
  EXPECT_EQ(out, "abc");
  // Input of nothing but white space counts as empty: it succeeds and must clear the "abc" left
  // from the call before.
  ASSERT_TRUE(decode_base64(" \t\r\n\v\f", out));
  EXPECT_EQ(out, "");
}

TEST(Base64, PaddedGroupWithNonZeroSpareBitsStillDecodes) {
  // "Y" is 011000 and "R" is 010001; the first eight bits give 01100001, "a", and the remaining
  // 0001 is dropped.
  std::string out;
  ASSERT_TRUE(decode_base64("YR==", out));  // "YQ==" is "a"; the raised bits carry no data
  EXPECT_EQ(out, "a");
}

TEST(Base64, RefusalsInCheckOrder) {
  // Rows follow the order of the checks: length, characters, padding count, then padding position.
  // Input with several defects must report the earliest check that fails.
  const std::pair<const char*, const char*> cases[] = {
      {"YWJ", "Invalid base64 payload length."},
      {"Y!J", "Invalid base64 payload length."},  // length is checked before the characters
      {"YW=j", "Invalid base64 payload."},        // a letter after "="
      {"YW!j", "Invalid base64 payload."},
      {"Y!==", "Invalid base64 payload."},  // bad character before the padding count
      {"=!==", "Invalid base64 payload."},  // likewise, even with three "="
      {"Y===", "Invalid base64 padding."},
      {"====", "Invalid base64 padding."},
      {"YQ==YWJj", "Invalid base64 padding position."},
      {"YWI=YWJj", "Invalid base64 padding position."},
  };
  for (const auto& [text, message] : cases) {
    std::string out;
    std::string error;
    EXPECT_FALSE(decode_base64(text, out, &error)) << text;
    EXPECT_EQ(error, message) << text;
  }
  std::string out;
  EXPECT_FALSE(decode_base64("YWJ", out, nullptr));  // the error text is optional
}

std::vector<std::string> package_profiles() {
  std::vector<std::string> paths;
  for (const char* dir : {"/usr/share/color/icc", "/usr/share/color/icc/colord"}) {
    std::error_code ec;
    // With the error code overload, a directory that can't be opened yields an empty loop instead
    // of an exception. Iteration doesn't descend, so the colord subdirectory is listed separately.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".icc" || ext == ".ICM")) {
        paths.push_back(entry.path().string());
      }
    }
  }
  return paths;
}

TEST(Base64, DebianProfilesEncodeAsCoreutilsDoesAndDecodeByteExact) {
  const std::vector<std::string> profiles = package_profiles();
  if (profiles.size() < 10) GTEST_SKIP() << "icc-profiles-free / colord-data not installed";
  color_test::TempDir dir;
  for (const std::string& path : profiles) {
    const std::string bytes = color_test::read_all(path);
    const std::string encoded = encode_base64(bytes);
    // "-w0" turns off line wrapping and the final newline, so the output can be compared whole.
    const color_test::ToolResult tool = color_test::run_tool({"base64", "-w0", path}, dir.path());
    ASSERT_EQ(tool.status, 0) << path;
    EXPECT_EQ(encoded, tool.out) << path;
    std::string decoded;
    ASSERT_TRUE(decode_base64(encoded, decoded)) << path;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary profiles.
    EXPECT_TRUE(decoded == bytes) << path;
  }
}

}  // namespace
}  // namespace ryn
