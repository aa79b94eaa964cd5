/*
 * Exercises the writers of the colour configuration and linearisation packages, along with the
 * helpers that read, name and embed profile files. The tests export into a temporary folder and
 * check the result as text against a golden file, as parsed JSON, or against digests and payloads
 * computed by outside tools. Failing exports are checked for their exact message and for leaving
 * no package behind. Tests that need the installed system profiles are skipped where those are
 * missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "core/base64.h"
#include "color/color_package.h"
#include "package_test_util.h"
#include "support/error_of.h"
#include "tool_run.h"

namespace ryn {
namespace {

using color_test::TempDir;
using nlohmann::json;

// Replaces every occurrence from left to right, going on after the inserted text so that a
// replacement containing the searched text is not replaced again: "a" to "aa" turns "aba" into
// "aabaa". The searched text must not be empty, because an empty one is found at every position
// and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The "created_at" digits replaced by a fixed slot; empty when the field is not a digit string.
std::string mask_created_at(std::string text) {
  // The single space after the colon is part of the match, so the text must be in the indented
  // form the golden file is compared in.
  const std::string key = "\"created_at\": \"";
  const std::size_t start = text.find(key);
  if (start == std::string::npos) return {};
  const std::size_t digits = start + key.size();
  const std::size_t end = text.find('"', digits);
  // The first character that is no digit must be the closing quote itself. For "17x0" the search
  // stops at the x, and the empty result then fails the comparison with the golden text.
  if (end == std::string::npos || end == digits ||
      text.find_first_not_of("0123456789", digits) != end) {
    return {};
  }
  return text.replace(digits, end - digits, "@CREATED_AT@");
}

// Takes the digest from the output of sha256sum, which prints the file name after it. Text without
// a space is returned whole.
std::string first_word(const std::string& text) { return text.substr(0, text.find(' ')); }

TEST(ColorConfigWriter, MatchesGoldenFileApartFromCreationTime) {
  if (!color_test::debian_profiles_present()) GTEST_SKIP() << "colord-data / libgs-common missing";
  TempDir dir;
  const std::string path = dir.file("color_config.ryncolor");
  // Starts with old text so that the check after the export shows that success clears the message.
  std::string error = "stale";
  ASSERT_TRUE(write_color_config_package(path, color_test::fixed_rip_settings(),
                                         color_test::fixed_job_settings(), &error))
      << error;
  EXPECT_EQ(error, "");
  const std::string written = color_test::read_all(path);

  // The profile digests and payloads as coreutils computes them fill the golden file's slots.
  std::string golden =
      color_test::read_all(QELVO_TEST_DATA_DIR "/../color/data/color_config.golden");
  // An empty golden text would equal the empty result of mask_created_at for a malformed time, so
  // the test stops here.
  ASSERT_FALSE(golden.empty());
  const std::pair<const char*, const char*> slots[] = {{"SRGB", color_test::kSrgbProfile},
                                                       {"CMYK", color_test::kCmykProfile}};
  for (const auto& [name, profile] : slots) {
    const auto digest = color_test::run_tool({"sha256sum", profile}, dir.path().string());
    // With -w0 the tool prints no line breaks, not even at the end, so its output can be put into
    // a JSON string as it is.
    const auto payload = color_test::run_tool({"base64", "-w0", profile}, dir.path().string());
    ASSERT_EQ(digest.status, 0);
    ASSERT_EQ(payload.status, 0);
    golden = replace_all(golden, std::string("@") + name + "_SHA256@", first_word(digest.out));
    golden = replace_all(golden, std::string("@") + name + "_BASE64@", payload.out);
  }
  // Only the written text is masked, so the golden text has to carry the @CREATED_AT@ slot itself.
  EXPECT_EQ(mask_created_at(written), golden);

  // Each payload decodes with coreutils to the profile file itself.
  const json root = json::parse(written);
  for (const auto& [key, entry] : root.at("profiles").items()) {
    const std::string b64 = dir.file(key + ".b64");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it.
    std::ofstream(b64) << entry.at("bytes_base64").get<std::string>();
    const auto decoded = color_test::run_tool({"base64", "-d", b64}, dir.path().string());
    ASSERT_EQ(decoded.status, 0) << key;
    // Comparing inside EXPECT_TRUE keeps the binary contents out of a failure message; the key
    // tells which profile differs.
    EXPECT_TRUE(decoded.out == color_test::read_all(entry.at("original_path").get<std::string>()))
        << key;
  }
}

TEST(ColorConfigWriter, FileNamesOfEmbeddedProfiles) {
  if (!color_test::debian_profiles_present()) GTEST_SKIP() << "colord-data missing";
  TempDir dir;
  const std::string bytes = color_test::read_all(color_test::kSrgbProfile);
  // Replacement goes byte by byte: the space and both brackets each become an underscore, and an
  // accented letter of two UTF-8 bytes becomes two. Leading dots are removed, and a name with
  // nothing left becomes profile.icc.
  const std::pair<const char*, const char*> cases[] = {
      {"My Profile (2).icc", "My_Profile__2_.icc"},
      {"..hidden.icc", "hidden.icc"},
      {"...", "profile.icc"},
      {"Profil \xC3\xA9t\xC3\xA9.icc", "Profil___t__.icc"},
  };
  for (const auto& [name, expected] : cases) {
    IccSettings icc;
    icc.input_cmyk_profile = dir.write(name, bytes);
    std::string error;
    const json profiles = embed_icc_profiles(icc, &error);
    ASSERT_TRUE(profiles.is_object()) << error;
    EXPECT_EQ(profiles.at("input_cmyk_profile").at("file_name"), expected) << name;
    // Only the profile that is set gets an entry; the unset ones are left out rather than written
    // empty.
    EXPECT_EQ(profiles.size(), 1u);
  }
  EXPECT_EQ(sanitize_profile_file_name(""), "profile.icc");
  // A leading hyphen and underscore are removed like leading dots, which leaves just x.
  EXPECT_EQ(sanitize_profile_file_name("-_.x"), "x");
}

// An existing file of zero length is embedded, not refused. It gets an entry with an empty payload
// and the SHA-256 digest of no bytes, unlike an unset profile, which gets no entry.
TEST(ColorConfigWriter, EmptyProfileEmbedsNoBytesAndTheEmptyDigest) {
  TempDir dir;
  IccSettings icc;
  icc.output_profile = dir.write("empty.icc", "");
  std::string error;
  const json profiles = embed_icc_profiles(icc, &error);
  ASSERT_TRUE(profiles.is_object()) << error;
  EXPECT_EQ(profiles["output_profile"]["bytes_base64"], "");
  EXPECT_EQ(profiles["output_profile"]["sha256"],
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ColorConfigWriter, ProfileFileRefusals) {
  TempDir dir;
  // Filled beforehand so that the emptiness check below shows that a failed read clears the
  // caller's buffer.
  std::string bytes = "x";
  std::string error;
  EXPECT_FALSE(read_profile_file_bytes(dir.file("missing.icc"), bytes, &error));
  EXPECT_EQ(error, "Profile file does not exist: " + dir.file("missing.icc"));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(read_profile_file_bytes(dir.path().string(), bytes, &error));  // a folder
  EXPECT_EQ(error, "Profile file does not exist: " + dir.path().string());

  const std::string big = dir.file("big.icc");
  // The inner write creates the file first, then resizing takes it one byte past the cap without
  // having to build that much data in memory.
  std::filesystem::resize_file(dir.write("big.icc", ""), kPackageProfileSizeCap + 1);
  EXPECT_FALSE(read_profile_file_bytes(big, bytes, &error));
  EXPECT_EQ(error, "Profile file is too large: " + big);

  // A link to a profile is followed.
  const std::string target = dir.write("real.icc", "abc");
  std::filesystem::create_symlink(target, dir.file("link.icc"));
  EXPECT_TRUE(read_profile_file_bytes(dir.file("link.icc"), bytes, &error));
  EXPECT_EQ(bytes, "abc");
}

TEST(ColorConfigWriter, ExportsOnlyTheJobsInkChannels) {
  TempDir dir;
  RipSettings rip = color_test::fixed_rip_settings();
  JobSettings job;
  job.device = {DeviceBoard::BYHX, PrintHead::i3200};
  job.extra_output_channels_enabled = false;
  ASSERT_TRUE(write_color_config_package(dir.file("a.ryncolor"), rip, job, nullptr));
  json channels = color_test::read_json(dir.file("a.ryncolor"))["linearization"]["channels"];
  // The json object iterates its keys in sorted order, so this list shows which channels were
  // written, not the order of the ink map.
  std::vector<std::string> names;
  for (const auto& [name, entry] : channels.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "K", "M", "W", "Y"}));
  EXPECT_TRUE(channels["Y"]["lut"].is_null());  // 100 values
  EXPECT_EQ(channels["K"]["lut"].size(), 256u);
  // The float is widened to double when written. It must be compared with the widened 1.1f, since
  // that differs from the double 1.1.
  EXPECT_EQ(channels["C"]["gamma"].get<double>(), static_cast<double>(1.1f));

  // With extras on, the extra inks of the effective map follow in map order.
  job.extra_output_channels_enabled = true;
  // Ten slots give seven channels: C, M, Y, K and W, plus Violet and the one written as Orange for
  // Spot1. The repeated Violet and W count once, and Off gives none.
  job.output_channel_map = {OutputChannel::Y,      OutputChannel::M,      OutputChannel::C,
                            OutputChannel::K,      OutputChannel::Violet, OutputChannel::Spot1,
                            OutputChannel::Violet, OutputChannel::Off,    OutputChannel::W,
                            OutputChannel::W};
  ASSERT_TRUE(write_color_config_package(dir.file("b.ryncolor"), rip, job, nullptr));
  channels = color_test::read_json(dir.file("b.ryncolor"))["linearization"]["channels"];
  EXPECT_EQ(channels.size(), 7u);
  EXPECT_TRUE(channels.contains("Violet"));
  EXPECT_TRUE(channels.contains("Orange"));
}

TEST(ColorConfigWriter, MissingOutputProfileFailsAndWritesNothing) {
  TempDir dir;
  JobSettings job;
  job.icc.output_profile = dir.file("gone.icc");
  const std::string path = dir.file("out.ryncolor");
  std::string error;
  EXPECT_FALSE(write_color_config_package(path, RipSettings{}, job, &error));
  // The message names the settings field as well as the path, so the user can tell which of
  // several profiles is missing.
  EXPECT_EQ(error, "Cannot export ICC profile (output_profile): Profile file does not exist: " +
                       dir.file("gone.icc"));
  EXPECT_FALSE(color_test::file_exists(path));

  // The linearisation package carries no profiles, so the same settings export.
  const std::string lin = dir.file("out.rynlin");
  ASSERT_TRUE(write_linearization_package(lin, RipSettings{}, job, &error)) << error;
  const json root = color_test::read_json(lin);
  EXPECT_FALSE(root.contains("profiles"));
  EXPECT_EQ(root["type"], "ovu_ryn_rip_linearization");
  // The path still travels as plain text in the job settings, although the file it names does not
  // exist.
  EXPECT_EQ(root["job_settings"]["icc"]["output_profile"], dir.file("gone.icc"));
}

// The same bad intent reaches the caller in two ways. The colour configuration writer returns
// false and puts a prefix before the message, while the linearisation writer lets the exception
// out, so its callers must be ready to catch as well as to check the result.
TEST(ColorConfigWriter, InvalidIccSectionIsReportedByOneWriterAndThrownByTheOther) {
  TempDir dir;
  JobSettings job;
  job.icc.intent = 7;
  std::string error;
  EXPECT_FALSE(write_color_config_package(dir.file("a.ryncolor"), RipSettings{}, job, &error));
  EXPECT_EQ(error,
            "Cannot export color config: Invalid ICC settings: intent is outside the supported "
            "range.");
  EXPECT_EQ(qelvo_test::error_of([&] {
              write_linearization_package(dir.file("a.rynlin"), RipSettings{}, job, &error);
            }),
            "Invalid ICC settings: intent is outside the supported range.");
  // The check before this one compares only the message; this one fixes the exception type.
  EXPECT_THROW(write_linearization_package(dir.file("a.rynlin"), RipSettings{}, job, &error),
               std::runtime_error);
  EXPECT_FALSE(color_test::file_exists(dir.file("a.ryncolor")));
  EXPECT_FALSE(color_test::file_exists(dir.file("a.rynlin")));

  // A text that is not UTF-8 no longer stops a package: its odd bytes are written escaped.
  JobSettings odd;
  // The byte FF occurs in no valid UTF-8 text, and the json library's dump throws on such text by
  // default.
  odd.icc.output_profile_extra_channel_map = {"\xff"};
  error.clear();
  EXPECT_TRUE(write_color_config_package(dir.file("b.ryncolor"), RipSettings{}, odd, &error))
      << error;
  EXPECT_NO_THROW(write_linearization_package(dir.file("b.rynlin"), RipSettings{}, odd, &error));
  EXPECT_TRUE(color_test::file_exists(dir.file("b.ryncolor")));
  EXPECT_TRUE(color_test::file_exists(dir.file("b.rynlin")));
}

TEST(ColorConfigWriter, ExportingTwiceReplacesTheFile) {
  TempDir dir;
  const std::string path = dir.file("twice.ryncolor");
  RipSettings rip;
  ASSERT_TRUE(write_color_config_package(path, rip, JobSettings{}, nullptr));
  // A changed limit tells the second export from the first when the file is read back.
  rip.channels[0].limit = 99.0f;
  ASSERT_TRUE(write_color_config_package(path, rip, JobSettings{}, nullptr));
  const json root = color_test::read_json(path);
  EXPECT_EQ(root["linearization"]["channels"]["C"]["limit"], 99.0);
  // Without profiles the member is still written, as an empty object rather than null or nothing.
  EXPECT_EQ(root["profiles"], json::object());
  // Counts the entries of the folder: the package itself must be the only one after both exports.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "a temporary file was left behind";
}

TEST(ColorConfigWriter, CreationTimeIsAStringOfDigits) {
  const std::string now = package_created_at();
  ASSERT_FALSE(now.empty());
  // The whole string is checked before the conversion below, because stoll stops quietly at the
  // first character that is no digit and would read "12ab" as 12.
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GT(std::stoll(now), 1700000000);
}

}  // namespace
}  // namespace ryn
