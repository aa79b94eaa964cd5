/*
 * Checks the import of colour-config and linearisation packages, mostly by exporting a valid
 * package, editing its JSON and reading it back. The readers take the current settings and write
 * merged ones to separate outputs; embedded profiles are written to a folder named from the
 * package's own hash, and the ICC paths are pointed at them. A refusal returns false with an exact
 * message and leaves the settings outputs alone, while the colour-config report is reset. Some
 * fields of the wrong JSON type make the reader throw the library's type_error instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "color/color_package.h"
#include "core/base64.h"
#include "core/logger.h"
#include "core/sha256.h"
#include "package_test_util.h"
#include "settings/effective_job_settings.h"
#include "support/scoped_env.h"

namespace ryn {
namespace {

using color_test::TempDir;
using nlohmann::json;

// The test's own configuration home: imported profiles land below it.
class PackageImport : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay below dir: members are initialised in declaration order and this one asks dir for
  // its path. It is also destroyed first, while the folder still exists.
  qelvo_test::ScopedEnv config_home{"QELVO_CONFIG_HOME", dir.file("config")};

  // Predicts the import folder from the package's content: the first 16 hex digits of the SHA-256
  // of the whole file. Call it only once the package is in its final state, since any changed byte
  // gives another folder.
  std::string imported_folder(const std::string& package_path) const {
    return dir.file("config") + "/QELVO/profiles/imported/" +
           sha256_hex(color_test::read_all(package_path)).substr(0, 16);
  }
};

// A small colour-config package with one made-up output profile.
json small_package(const TempDir& dir) {
  // Goes through the real exporter and reads the result back, so tests start from a package that
  // is valid in every section and can break one thing at a time. The source profile stays in dir
  // for later byte comparisons.
  JobSettings job;
  job.icc.output_profile = dir.write("made up.icc", color_test::small_cmyk_output_profile_bytes());
  const std::string path = dir.file("small.ryncolor");
  std::string error;
  if (!write_color_config_package(path, color_test::fixed_rip_settings(), job, &error)) {
    // Google Test's ASSERT macros need a function returning void, so a failed export is raised as
    // an exception here, which ends the test with the exporter's message.
    throw std::runtime_error(error);
  }
  return color_test::read_json(path);
}

// Settings the refused imports must leave alone.
struct Outputs {
  RipSettings rip;
  JobSettings job;
  ColorConfigImportReport report;
  // Loads recognisable marker values. After a refusal rip and job must still hold theirs, whereas
  // the report's must be gone, so both an unwanted write and a forgotten reset show up.
  Outputs() {
    rip.channels[7].limit = 1.0f;
    job.sheet_width_in = 3.0f;
    report.imported_profile_paths = {"junk"};
    report.authenticity_verified = true;
    report.authenticity_note = "junk";
  }
};

TEST_F(PackageImport, RoundTripRestoresChannelsJobAndProfiles) {
  if (!color_test::debian_profiles_present()) GTEST_SKIP() << "colord-data / libgs-common missing";
  const std::string path = dir.file("roundtrip.ryncolor");
  const RipSettings exported_rip = color_test::fixed_rip_settings();
  const JobSettings exported_job = color_test::fixed_job_settings();
  std::string error;
  ASSERT_TRUE(write_color_config_package(path, exported_rip, exported_job, &error)) << error;

  RipSettings current_rip;
  current_rip.channels[9].limit = 77.0f;  // Light Cyan is not in the package and stays
  const JobSettings current_job;
  Outputs out;
  ASSERT_TRUE(import_color_config_package(path, current_rip, current_job, out.rip, out.job,
                                          &out.report, &error))
      << error;

  // Covers the channels at indexes 0 to 4. A LUT survives the round trip only with exactly 256
  // values; one of another length is expected to come back empty, while the channel's other fields
  // still have to match.
  for (int id = 0; id < 5; ++id) {
    LinearizationChannel expected = exported_rip.channels[static_cast<std::size_t>(id)];
    if (expected.lut.size() != 256) expected.lut.clear();
    EXPECT_EQ(out.rip.channels[static_cast<std::size_t>(id)], expected) << id;
  }
  EXPECT_EQ(out.rip.channels[9].limit, 77.0f);

  // Imported files are named by the profile key, an underscore and the exported file's name, which
  // keeps two keys apart even if their source files share a name.
  const std::string folder = imported_folder(path);
  const std::string rgb = folder + "/input_rgb_profile_sRGB.icc";
  const std::string cmyk = folder + "/output_profile_default_cmyk.icc";
  // The exported job comes back normalised for the device, so the comparison starts from the
  // normalised form. Its two profile paths are then replaced, because an import points at its own
  // copies and not at the exporter's files.
  JobSettings expected_job = normalize_job_settings_for_device(exported_job);
  expected_job.icc.input_rgb_profile = rgb;
  expected_job.icc.output_profile = cmyk;
  EXPECT_TRUE(out.job == expected_job);
  EXPECT_EQ(out.job.icc, expected_job.icc);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary profiles on a mismatch.
  EXPECT_TRUE(color_test::read_all(rgb) == color_test::read_all(color_test::kSrgbProfile));
  EXPECT_TRUE(color_test::read_all(cmyk) == color_test::read_all(color_test::kCmykProfile));
  // The order is part of the check: the input RGB profile is listed before the output profile.
  EXPECT_EQ(out.report.imported_profile_paths, (std::vector<std::string>{rgb, cmyk}));
  EXPECT_FALSE(out.report.authenticity_verified);
  EXPECT_EQ(out.report.authenticity_note,
            "Package authenticity was not verified; .ryncolor files are unsigned user-supplied "
            "packages.");

  // The same file again gives the same paths.
  Outputs again;
  ASSERT_TRUE(import_color_config_package(path, current_rip, current_job, again.rip, again.job,
                                          &again.report, &error));
  // The folder name depends on content alone, so a repeated import must succeed over files that
  // are already there and add no second copy under another name.
  EXPECT_EQ(again.report.imported_profile_paths, out.report.imported_profile_paths);
}

TEST_F(PackageImport, EntryWithoutFileNameAndUpperCaseDigest) {
  json package = small_package(dir);
  json& entry = package["profiles"]["output_profile"];
  entry.erase("file_name");
  std::string digest = entry["sha256"];
  // The cast to unsigned char matters because toupper is undefined for negative values. Digits
  // pass through unchanged, so only a to f become capitals and the digest still has its 64
  // characters.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  entry["sha256"] = digest;
  const std::string path = dir.file("upper.ryncolor");
  color_test::write_json(path, package);
  Outputs out;
  std::string error;
  // This reader takes the profiles folder as an argument, unlike import_color_config_package,
  // which uses the one below the configuration home. The subfolder named from the hash is added in
  // both cases.
  ASSERT_TRUE(read_color_config_package(path, RipSettings{}, JobSettings{}, dir.file("profiles"),
                                        out.rip, out.job, &out.report, &error))
      << error;
  // The hash is that of the edited package, so it is taken after write_json. With no file_name the
  // key itself serves as the name, which is why output_profile appears twice.
  const std::string written = dir.file("profiles") + "/" +
                              sha256_hex(color_test::read_all(path)).substr(0, 16) +
                              "/output_profile_output_profile.icc";
  EXPECT_EQ(out.job.icc.output_profile, written);
  EXPECT_EQ(color_test::read_all(written), color_test::read_all(dir.file("made up.icc")));
}

// One way to spoil a valid package and the exact error expected for it. The message may be null,
// which the loop over profile cases treats as a request for one further change.
struct Refusal {
  const char* name;
  std::function<void(json&)> mutate;
  const char* message;
};

TEST_F(PackageImport, ColorConfigRefusalsLeaveOutputsUntouched) {
  const json base = small_package(dir);
  // Each case spoils one aspect of a sound package, so the message shows which check caught it.
  // 1e300 is a finite double but far above the float maximum of about 3.4e38, so it passes as
  // numeric and fails as a limit. A well-formed digest of other bytes gets past the format check
  // and is reported as a mismatch instead.
  const Refusal cases[] = {
      {"no job settings", [](json& p) { p.erase("job_settings"); },
       "Color config package is missing required sections."},
      {"no linearization", [](json& p) { p.erase("linearization"); },
       "Color config package is missing required sections."},
      {"no W", [](json& p) { p["linearization"]["channels"].erase("W"); },
       "Linearization package is missing channel W."},
      {"channels not an object", [](json& p) { p["linearization"]["channels"] = json::array(); },
       "Linearization package does not contain channels."},
      {"a LUT of 3 values",
       [](json& p) {
         // Becomes a JSON array of three numbers, so the values are fine and only the length is
         // wrong.
         p["linearization"]["channels"]["C"]["lut"] = {1, 2, 3};
       },
       "Invalid channel C: Channel LUT must contain exactly 256 values."},
      {"a textual limit", [](json& p) { p["linearization"]["channels"]["C"]["limit"] = "255"; },
       "Invalid channel C: Channel limit is not numeric."},
      {"a textual gamma", [](json& p) { p["linearization"]["channels"]["M"]["gamma"] = true; },
       "Invalid channel M: Channel gamma is not numeric."},
      {"a limit beyond float range",
       [](json& p) { p["linearization"]["channels"]["K"]["limit"] = 1e300; },
       "Invalid channel K: Channel limit/gamma contains invalid values."},
      {"a textual LUT value",
       [](json& p) {
         // Starts from 256 valid numbers so that the length check passes and the text at index 9
         // is what gets refused.
         p["linearization"]["channels"]["Y"]["lut"] = json(std::vector<int>(256, 1));
         p["linearization"]["channels"]["Y"]["lut"][9] = "x";
       },
       "Invalid channel Y: Channel LUT contains a non-numeric value."},
      {"an entry that is no object", [](json& p) { p["linearization"]["channels"]["C"] = 1; },
       "Invalid channel C: Channel entry is not an object."},
      {"digest of 63 digits",
       [](json& p) {
         std::string d = p["profiles"]["output_profile"]["sha256"];
         // Dropping the first character leaves 63 valid hex digits, so only the length can be at
         // fault.
         p["profiles"]["output_profile"]["sha256"] = d.substr(1);
       },
       "Embedded ICC profile has invalid sha256: output_profile"},
      {"digest with a non-hex letter",
       [](json& p) {
         std::string d = p["profiles"]["output_profile"]["sha256"];
         // Overwriting one character keeps the length at 64, so the refusal has to come from the
         // digit check.
         d[5] = 'g';
         p["profiles"]["output_profile"]["sha256"] = d;
       },
       "Embedded ICC profile has invalid sha256: output_profile"},
      {"digest of other bytes",
       [](json& p) { p["profiles"]["output_profile"]["sha256"] = sha256_hex("other bytes"); },
       "Embedded ICC profile hash mismatch: output_profile"},
      {"missing digest", [](json& p) { p["profiles"]["output_profile"].erase("sha256"); },
       "Embedded ICC profile is missing sha256: output_profile"},
      {"bad payload", [](json& p) { p["profiles"]["output_profile"]["bytes_base64"] = "Zm9v!mFy"; },
       "Cannot decode embedded ICC profile output_profile: Invalid base64 payload."},
      {"payload not a string", [](json& p) { p["profiles"]["output_profile"]["bytes_base64"] = 5; },
       "Embedded ICC profile is malformed: output_profile"},
      {"entry not an object", [](json& p) { p["profiles"]["input_rgb_profile"] = "x"; },
       "Embedded ICC profile is malformed: input_rgb_profile"},
      {"linearisation package type", [](json& p) { p["type"] = "ovu_ryn_rip_linearization"; },
       "Wrong package type."},
      {"missing type", [](json& p) { p.erase("type"); }, "Wrong package type."},
      {"schema 2", [](json& p) { p["schema_version"] = 2; }, "Unsupported package schema version."},
      {"schema 0.5", [](json& p) { p["schema_version"] = 0.5; },
       "Unsupported package schema version."},
      {"schema 1e300", [](json& p) { p["schema_version"] = 1e300; },
       "Unsupported package schema version."},
      {"no schema", [](json& p) { p.erase("schema_version"); },
       "Unsupported package schema version."},
      {"root not an object", [](json& p) { p = json::array({1}); },
       "Package root is not an object."},
      {"icc key resembling a known one",
       [](json& p) { p["job_settings"]["icc"]["output_profil"] = "x"; },
       "Invalid ICC settings in color config: Invalid imported ICC settings: Unknown ICC settings "
       "field 'output_profil' resembles known field 'output_profile'. Correct the likely typo "
       "before retrying."},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for every case keeps one mutation from leaking into the next.
    json package = base;
    c.mutate(package);
    const std::string path = dir.file("refused.ryncolor");
    color_test::write_json(path, package);
    Outputs out;
    // A second instance carries the same markers and is never passed to the reader, so it serves
    // as the reference for "unchanged".
    const Outputs untouched;
    std::string error;
    EXPECT_FALSE(read_color_config_package(path, RipSettings{}, JobSettings{}, dir.file("profiles"),
                                           out.rip, out.job, &out.report, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(out.rip == untouched.rip);
    EXPECT_TRUE(out.job == untouched.job);
    // Unlike rip and job, the report does not keep its markers: a refused import still clears the
    // path list and the verified flag and sets the standard note. A caller may therefore show the
    // report after a failure without seeing data from an earlier import.
    EXPECT_TRUE(out.report.imported_profile_paths.empty());
    EXPECT_FALSE(out.report.authenticity_verified);
    EXPECT_EQ(out.report.authenticity_note, kPackageAuthenticityNote);
  }

  Outputs out;
  std::string error;
  EXPECT_FALSE(read_color_config_package(dir.file("absent.ryncolor"), RipSettings{}, JobSettings{},
                                         "", out.rip, out.job, &out.report, &error));
  EXPECT_EQ(error, "Color config file does not exist.");
  // The text would be an empty object if comments were skipped, so the parse error shows that
  // comments are not accepted in a package.
  EXPECT_FALSE(read_color_config_package(dir.write("bad.ryncolor", "{ /* no */ }"), RipSettings{},
                                         JobSettings{}, "", out.rip, out.job, &out.report, &error));
  EXPECT_EQ(error, "Cannot parse color config JSON.");
}

// Profile bytes made by hand: a header of `declared` bytes (an output profile in CMYK to Lab),
// `count` tag entries of which `tags` are given, zero bytes up to `length`.
std::string hand_made_profile(std::uint32_t declared, std::uint32_t count,
                              std::vector<std::array<std::uint32_t, 3>> tags, std::size_t length) {
  // The buffer is enlarged where needed so that the given tag entries always fit: 132 bytes of
  // header and count plus 12 per entry. `declared` and `count` do not influence the size, which is
  // how a test makes them disagree with the real bytes.
  std::string b(std::max<std::size_t>(length, 132 + 12 * tags.size()), '\0');
  // Writes four bytes with the highest first, as ICC files store numbers: 140 becomes 00 00 00 8C.
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(0, declared);
  // Three four-character fields in a row: class "prtr" at 12, colour space "CMYK" at 16 and
  // connection space "Lab " at 20. The blank after Lab belongs to the field; without it the
  // replacement would shorten the buffer and shift everything after it.
  b.replace(12, 12, "prtrCMYKLab ");
  // Offset 36 holds the signature that marks the bytes as an ICC profile, so the checks can get as
  // far as the size and the tag table.
  b.replace(36, 4, "acsp");
  put(128, count);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // An entry is three numbers: signature, offset and size. The first entry fills offsets 132,
    // 136 and 140, and the second starts at 144.
    for (std::size_t k = 0; k < 3; ++k) put(132 + 12 * i + 4 * k, tags[i][k]);
  }
  return b;
}

// An output profile in CMYK with a white point and nothing to convert with.
std::string output_profile_without_tables() {
  return color_test::saved_profile_bytes(color_test::cmyk_output_profile_shell());
}

// Every profile is checked before a file is written, and refused in words that name it and
// what is wrong: bytes that are no ICC profile, headers and tag tables that do not fit the file,
// a profile of the wrong class or colour space for its key, one Little CMS cannot convert with,
// a profile over the 32 MiB cap, or a wrong digest on a later profile. The package is refused
// and the profiles folder stays as it was (no earlier profile of the package on disk).
TEST_F(PackageImport, ProfilesAreCheckedBeforeAnyIsWritten) {
  const json base = small_package(dir);
  // Clones the existing output profile entry so that fields not set here stay valid, then stores
  // it under the key, adding or replacing an entry. The digest is a separate argument, so it need
  // not belong to the bytes. The file name is set because the refusals quote it in brackets after
  // the key.
  auto embed = [](json& p, const char* key, const std::string& bytes, const std::string& digest) {
    json entry = p["profiles"]["output_profile"];
    entry["bytes_base64"] = encode_base64(bytes);
    entry["sha256"] = digest;
    entry["file_name"] = std::string(key) + ".icc";
    p["profiles"][key] = entry;
  };
  // A mutation that embeds `bytes` under `key` with their true digest.
  const auto embedding = [&](const char* key, std::string bytes) {
    // key and bytes are captured by value because the returned function runs long after this call
    // has ended. embed is captured by reference, which holds because it lives as long as the
    // table.
    return [&embed, key, bytes](json& p) { embed(p, key, bytes, sha256_hex(bytes)); };
  };
  const std::string not_icc = "this is a text file, not a profile";
  // One byte over the cap, 33554432 + 1 = 33554433. The content is no profile either, so the
  // expected size message shows that the cap is tested before the header.
  const std::string over_cap(kPackageProfileSizeCap + 1, 'x');
  // The numbers in the hand-made cases each cross one limit. Five tag entries need 132 + 5 * 12 =
  // 192 bytes, more than the 140 present. A tag at 180 with 64 bytes would end at 244 in a profile
  // of 200. A tag at 16 lies before 144, where a table of one entry ends. The single null message
  // belongs to the case whose wrong digest is added in the loop.
  const Refusal cases[] = {
      {"output profile that is no profile",
       embedding("output_profile", not_icc),
       "Embedded ICC profile output_profile (output_profile.icc) cannot be used: it is 34 bytes, "
       "too small for an ICC header and tag count (132 bytes)"},
      {"cmyk input that is no profile after a good rgb input",
       [&](json& p) {
         // The sound RGB profile is there to catch a reader that writes profiles as it goes: it
         // would already be on disk when the CMYK one is refused.
         const std::string good = color_test::small_profile_bytes();
         embed(p, "input_rgb_profile", good, sha256_hex(good));
         embed(p, "input_cmyk_profile", not_icc, sha256_hex(not_icc));
       },
       "Embedded ICC profile input_cmyk_profile (input_cmyk_profile.icc) cannot be used: it is 34 "
       "bytes, too small for an ICC header and tag count (132 bytes)"},
      {"second profile with a wrong digest",
       embedding("input_rgb_profile", color_test::small_profile_bytes()),
       nullptr},
      {"a header with no tags",
       embedding("output_profile", hand_made_profile(132, 0, {}, 132)),
       "Embedded ICC profile output_profile (output_profile.icc) cannot be used: it has no tags"},
      {"a size field of 0x7fffffff in a 132-byte file",
       embedding("output_profile", hand_made_profile(0x7fffffff, 0, {}, 132)),
       "Embedded ICC profile output_profile (output_profile.icc) cannot be used: its header gives "
       "a size of 2147483647 bytes, the profile has 132"},
      {"a tag table longer than the profile",
       embedding("output_profile", hand_made_profile(140, 5, {}, 140)),
       "Embedded ICC profile output_profile (output_profile.icc) cannot be used: its tag table "
       "of 5 entries runs past the profile's end (140 bytes)"},
      {"a tag past the end",
       embedding("output_profile", hand_made_profile(200, 1, {{0x41324230, 180, 64}}, 200)),
       "Embedded ICC profile output_profile (output_profile.icc) cannot be used: tag 'A2B0' runs "
       "past the profile's end (offset 180, size 64, the profile has 200 bytes)"},
      {"a tag over the header",
       embedding("output_profile", hand_made_profile(200, 1, {{0x41324230, 16, 64}}, 200)),
       "Embedded ICC profile output_profile (output_profile.icc) cannot be used: tag 'A2B0' "
       "overlaps the header or the tag table (offset 16)"},
      {"an RGB display profile as the output profile",
       embedding("output_profile", color_test::small_profile_bytes()),
       "Embedded ICC profile output_profile (output_profile.icc) cannot be used: it is a display "
       "('mntr') profile in RGB; the output profile must be an output ('prtr') profile of 4 to 12 "
       "ink channels"},
      {"a CMYK profile as the input RGB profile",
       embedding("input_rgb_profile", color_test::small_cmyk_output_profile_bytes()),
       "Embedded ICC profile input_rgb_profile (input_rgb_profile.icc) cannot be used: it is an "
       "output ('prtr') profile in CMYK; the input RGB profile must be an input, display, colour "
       "space or output profile in RGB"},
      {"an output profile with nothing to convert with",
       embedding("output_profile", output_profile_without_tables()),
       "Embedded ICC profile output_profile (output_profile.icc) cannot be used: Little CMS "
       "cannot build the transform from the built-in sRGB profile into it (Couldn't link the "
       "profiles)"},
      {"profile over the size cap",
       embedding("input_cmyk_profile", over_cap),
       "Embedded ICC profile exceeds size cap: input_cmyk_profile (33554433 bytes > 33554432)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    json package = base;
    c.mutate(package);
    // Building a std::string from a null pointer is undefined, so the null case gets an empty text
    // first and its real message below.
    std::string message = c.message != nullptr ? c.message : "";
    if (c.message == nullptr) {
      // The first profile (input RGB) is sound; the output profile's digest is of other bytes.
      package["profiles"]["output_profile"]["sha256"] = sha256_hex("other bytes");
      message = "Embedded ICC profile hash mismatch: output_profile";
    }
    const std::string path = dir.file("refused.ryncolor");
    color_test::write_json(path, package);
    Outputs out;
    std::string error;
    EXPECT_FALSE(read_color_config_package(path, RipSettings{}, JobSettings{}, dir.file("profiles"),
                                           out.rip, out.job, &out.report, &error));
    EXPECT_EQ(error, message);
    // All cases share one target folder, so this holds only while none of them has written
    // anything. A single leak would make the cases after it fail as well, so look at the first
    // failure.
    EXPECT_FALSE(std::filesystem::exists(dir.file("profiles")));
  }
}

TEST_F(PackageImport, LenientReadsAndLibraryTypeErrors) {
  const json base = small_package(dir);
  const std::string path = dir.file("lenient.ryncolor");
  Outputs out;
  std::string error;
  // These versions all count as 1, as reading them as a whole number would give: 1.9 drops to 1
  // and true is 1. By the same reading 0.5 drops to 0, which the refusal table expects to fail.
  for (const json& version : {json(1.9), json(true), json(1.0)}) {
    json package = base;
    package["schema_version"] = version;
    color_test::write_json(path, package);
    // The report is optional; null is passed here and the import still has to succeed.
    EXPECT_TRUE(read_color_config_package(path, RipSettings{}, JobSettings{}, dir.file("p"),
                                          out.rip, out.job, nullptr, &error))
        << version.dump() << error;
  }
  // "job_settings": 5 passes the section check and changes nothing.
  json package = base;
  package["job_settings"] = 5;
  package["profiles"] = json::object();
  color_test::write_json(path, package);
  JobSettings current;
  // A width that can only come from the current job, since out.job starts at 3 and the package has
  // no usable job settings. Finding 7 in the output shows that the current job is carried over.
  current.sheet_width_in = 7.0f;
  ASSERT_TRUE(read_color_config_package(path, RipSettings{}, current, dir.file("p"), out.rip,
                                        out.job, nullptr, &error));
  EXPECT_EQ(out.job.sheet_width_in, 7.0f);

  // A wrong type in these fields is not turned into a false return. A missing type or
  // schema_version is refused with a message, but a number as the type or null as the version
  // throws, so a caller has to be ready for both outcomes.
  const std::function<void(json&)> throwing[] = {
      [](json& p) { p["type"] = 5; },
      [](json& p) { p["schema_version"] = "1"; },
      [](json& p) { p["schema_version"] = nullptr; },
      [](json& p) { p["profiles"]["output_profile"]["file_name"] = 5; },
  };
  for (const auto& mutate : throwing) {
    json p = base;
    mutate(p);
    color_test::write_json(path, p);
    // Naming type_error keeps the test from passing on some other exception, such as a parse
    // error.
    EXPECT_THROW(read_color_config_package(path, RipSettings{}, JobSettings{}, dir.file("p"),
                                           out.rip, out.job, nullptr, &error),
                 nlohmann::json::type_error);
  }
}

TEST_F(PackageImport, PathWithoutEmbeddedProfileKeepsTheCurrentOne) {
  if (!color_test::debian_profiles_present()) GTEST_SKIP() << "libgs-common missing";
  // Stands for a file on the importing machine that a package merely names. It exists on purpose,
  // so the path cannot be dropped just because nothing is there.
  const std::string local_file = dir.write("machine_secret.icc", "not for packages");
  // Both current paths are set, so the test can tell the two rules apart: a path without embedded
  // bytes is ignored, an empty path is obeyed.
  JobSettings current;
  current.icc.output_profile = color_test::kCmykProfile;
  current.icc.input_rgb_profile = color_test::kSrgbProfile;

  json package = small_package(dir);
  package["profiles"] = json::object();
  package["job_settings"]["icc"]["output_profile"] = local_file;
  package["job_settings"]["icc"]["input_rgb_profile"] = "";
  const std::string path = dir.file("mend.ryncolor");
  color_test::write_json(path, package);

  std::vector<std::string> warnings;
  Outputs out;
  std::string error;
  {
    // The sink writes into warnings by reference, so the vector is declared outside the block.
    // Closing the block ends the capture before the list is examined, and the later export cannot
    // add to it.
    const ScopedLogSink sink(Logger::instance(), [&](LogLevel level, const std::string& line) {
      if (level == LogLevel::WARN) warnings.push_back(line);
    });
    ASSERT_TRUE(read_color_config_package(path, RipSettings{}, current, dir.file("p"), out.rip,
                                          out.job, &out.report, &error))
        << error;
  }
  EXPECT_EQ(out.job.icc.output_profile, color_test::kCmykProfile);
  EXPECT_EQ(out.job.icc.input_rgb_profile, "");  // an empty path still clears
  // Exactly one warning is expected: ignoring the named path is reported, clearing the RGB path is
  // not.
  ASSERT_EQ(warnings.size(), 1u);
  // Searches within the line instead of comparing it whole, so text the logger may put around the
  // message does not matter.
  EXPECT_NE(warnings[0].find("ColorConfigPackage: ignoring output_profile path without an "
                             "embedded profile in imported package; keeping the current path."),
            std::string::npos);

  // A later export embeds the current profile, not the file the package named.
  const std::string again = dir.file("again.ryncolor");
  // Feeds the imported settings straight back into the exporter. Had the named path been kept,
  // this step would have packed the contents of a local file into a package meant for others.
  ASSERT_TRUE(write_color_config_package(again, out.rip, out.job, &error)) << error;
  const json exported = color_test::read_json(again);
  EXPECT_EQ(exported["profiles"]["output_profile"]["original_path"], color_test::kCmykProfile);
  EXPECT_EQ(exported["profiles"]["output_profile"]["sha256"],
            sha256_hex(color_test::read_all(color_test::kCmykProfile)));
}

TEST_F(PackageImport, OnlyTheEmbeddedKeyChangesItsPath) {
  JobSettings exported;
  exported.icc.input_cmyk_profile =
      dir.write("cmyk.icc", color_test::small_cmyk_output_profile_bytes());
  const std::string path = dir.file("cmyk_only.ryncolor");
  // Passing null for the error text is allowed here; only the return value is checked.
  ASSERT_TRUE(write_color_config_package(path, RipSettings{}, exported, nullptr));
  JobSettings current;
  // Non-empty paths, so that clearing them is visible in the result.
  current.icc.input_rgb_profile = "/current/rgb.icc";
  current.icc.output_profile = "/current/out.icc";
  Outputs out;
  std::string error;
  ASSERT_TRUE(read_color_config_package(path, RipSettings{}, current, dir.file("p"), out.rip,
                                        out.job, &out.report, &error))
      << error;
  // The package's "icc" said "" for both: an empty path clears them.
  EXPECT_EQ(out.job.icc.input_rgb_profile, "");
  EXPECT_EQ(out.job.icc.output_profile, "");
  ASSERT_EQ(out.report.imported_profile_paths.size(), 1u);
  // Ties the two outputs together: the path placed in the job is the very one the report lists as
  // written.
  EXPECT_EQ(out.job.icc.input_cmyk_profile, out.report.imported_profile_paths[0]);
  EXPECT_NE(out.job.icc.input_cmyk_profile.find("/input_cmyk_profile_cmyk.icc"), std::string::npos);
}

// An input profile that comes without an output profile is checked into the output profile
// the operator has now; a fault of that profile itself is not the package's and does not refuse
// it.
TEST_F(PackageImport, InputProfilesGoIntoTheCurrentOutputProfile) {
  JobSettings exported;
  exported.icc.input_rgb_profile = dir.write("rgb.icc", color_test::small_profile_bytes());
  exported.icc.output_profile =
      dir.write("theirs.icc", color_test::small_cmyk_output_profile_bytes());
  const std::string path = dir.file("rgb_only.ryncolor");
  ASSERT_TRUE(write_color_config_package(path, RipSettings{}, exported, nullptr));
  // The entry is removed after the export, so the job settings still name theirs.icc while no
  // bytes come with it. That leaves the current output profile in force, as for any path without
  // an embedded profile.
  json package = color_test::read_json(path);
  package["profiles"].erase("output_profile");
  color_test::write_json(path, package);
  // Runs once with a usable CMYK output profile and once with an RGB display profile, which would
  // be refused if it came embedded as the output profile. Both imports must succeed.
  for (const std::string& current_output :
       {dir.write("ours.icc", color_test::small_cmyk_output_profile_bytes()),
        dir.write("ours_rgb.icc", color_test::small_profile_bytes())}) {
    SCOPED_TRACE(current_output);
    JobSettings current;
    current.icc.output_profile = current_output;
    Outputs out;
    std::string error;
    ASSERT_TRUE(read_color_config_package(path, RipSettings{}, current, dir.file("p"), out.rip,
                                          out.job, &out.report, &error))
        << error;
    EXPECT_EQ(out.job.icc.output_profile, current_output);
    // Only the RGB profile came with bytes, so one file is written and the current output profile
    // is not copied.
    EXPECT_EQ(out.report.imported_profile_paths.size(), 1u);
  }
}

// ---- Linearisation packages ----------------------------------------------------------------

TEST_F(PackageImport, LinearizationImportMergesAndClampsChannels) {
  const std::string path = dir.file("lin.rynlin");
  ASSERT_TRUE(
      write_linearization_package(path, color_test::fixed_rip_settings(), JobSettings{}, nullptr));
  json package = color_test::read_json(path);
  package["linearization"]["channels"]["C"] = {{"limit", 300}, {"gamma", 0}};
  // All 256 entries are valid at first; two are then pushed out of range on either side, so the
  // neighbours show that only those are meant to change.
  json lut = json(std::vector<double>(256, 10.0));
  lut[4] = 300;
  lut[5] = -2.5;
  package["linearization"]["channels"]["M"]["lut"] = lut;
  package["linearization"]["channels"]["Violet"] = {{"limit", 12}};
  package["job_settings"] = "ignored";
  color_test::write_json(path, package);

  RipSettings current;
  // The package will give this channel a limit but no gamma, so the 2 set here has to survive the
  // merge.
  current.channels[18].gamma = 2.0f;
  RipSettings out;
  std::string error;
  // Out-of-range numbers do not refuse the package but are pulled to the nearest bound: a limit of
  // 300 becomes 255, a gamma of 0 becomes 0.1, and LUT values of 300 and -2.5 become 255 and 0.
  // The text under job_settings is not an error either, as this reader has no job output.
  ASSERT_TRUE(read_linearization_package(path, current, out, &error)) << error;
  EXPECT_EQ(out.channels[0].limit, 255.0f);
  EXPECT_EQ(out.channels[0].gamma, 0.1f);
  ASSERT_EQ(out.channels[1].lut.size(), 256u);
  EXPECT_EQ(out.channels[1].lut[4], 255.0f);
  EXPECT_EQ(out.channels[1].lut[5], 0.0f);
  EXPECT_EQ(out.channels[18].limit, 12.0f);
  EXPECT_EQ(out.channels[18].gamma, 2.0f);  // missing keys keep the current value
  EXPECT_TRUE(out.channels[18].lut.empty());
}

TEST_F(PackageImport, LinearizationRefusals) {
  const std::string lin = dir.file("ok.rynlin");
  ASSERT_TRUE(write_linearization_package(lin, RipSettings{}, JobSettings{}, nullptr));
  // Kept as text so that the cases below can parse a fresh, complete package after an earlier one
  // has removed a section.
  const std::string text = color_test::read_all(lin);
  const std::string color = dir.file("c.ryncolor");
  ASSERT_TRUE(write_color_config_package(color, RipSettings{}, JobSettings{}, nullptr));

  RipSettings sentinel;
  sentinel.channels[0].limit = 5.0f;
  // Runs one refusal: the read must fail and leave the output equal to the sentinel, and the error
  // goes back for the caller to compare. It uses EXPECT because ASSERT cannot be used in a lambda
  // that returns a value.
  const auto refused = [&](const std::string& path) {
    RipSettings out = sentinel;
    std::string error;
    EXPECT_FALSE(read_linearization_package(path, RipSettings{}, out, &error)) << path;
    EXPECT_TRUE(out == sentinel);
    return error;
  };
  EXPECT_EQ(refused(color), "Wrong package type.");
  EXPECT_EQ(refused(dir.file("absent.rynlin")), "Linearization file does not exist.");
  json root = json::parse(text);
  root.erase("linearization");
  color_test::write_json(dir.file("none.rynlin"), root);
  EXPECT_EQ(refused(dir.file("none.rynlin")),
            "Linearization file does not contain linearization data.");
  // Parsed again because the case before erased the whole linearization section from root.
  root = json::parse(text);
  root["linearization"]["channels"].erase("K");
  color_test::write_json(dir.file("nok.rynlin"), root);
  EXPECT_EQ(refused(dir.file("nok.rynlin")), "Linearization package is missing channel K.");

  // The size cap applies before parsing: the same valid package one byte over it is refused.
  const std::string at_cap =
      dir.write("cap.rynlin", text + std::string(kLinearizationPackageSizeCap - text.size(), ' '));
  // Trailing blanks are valid JSON whitespace, so the padded file is still a good package of
  // exactly the cap's size and has to be accepted. The padding length is an unsigned difference,
  // so it relies on the package being smaller than the cap.
  RipSettings out;
  std::string error;
  EXPECT_TRUE(read_linearization_package(at_cap, RipSettings{}, out, &error)) << error;
  const std::string over = dir.write(
      "over.rynlin", text + std::string(kLinearizationPackageSizeCap + 1 - text.size(), ' '));
  const std::string message = refused(over);
  // rfind with position 0 tests for a prefix. The rest of the message is only searched for the cap
  // of 2097152 bytes and the path, so its exact wording stays free.
  EXPECT_EQ(message.rfind("File exceeds size cap", 0), 0u) << message;
  EXPECT_NE(message.find("2097152"), std::string::npos);
  EXPECT_NE(message.find(over), std::string::npos);

  // A linearisation package offered to the colour-config import is refused the other way.
  Outputs outs;
  // The type check works in both directions, so neither reader takes the other's packages even
  // though both kinds carry a linearization section.
  EXPECT_FALSE(read_color_config_package(lin, RipSettings{}, JobSettings{}, dir.file("p"), outs.rip,
                                         outs.job, &outs.report, &error));
  EXPECT_EQ(error, "Wrong package type.");
}

TEST(ImportedProfilesFolder, FollowsTheConfigurationHome) {
  TempDir dir;
  // The variable is read when the folder is asked for, so it has to be set before the call. No
  // import is needed to learn the path.
  const qelvo_test::ScopedEnv home("QELVO_CONFIG_HOME", dir.file("cfg"));
  EXPECT_EQ(imported_profiles_folder(), dir.file("cfg") + "/QELVO/profiles/imported");
}

}  // namespace
}  // namespace ryn
