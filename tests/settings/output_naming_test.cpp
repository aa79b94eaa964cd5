/*
 * Tests how output file names are made and kept apart. A source path and a job name become a
 * sanitized, length-limited stem, to which the folder and extension rules add the rest. The
 * planner then changes names that clash within a batch, with something on disk, or with names held
 * by another plan. A plan is either one file or a base name with a number of sheets, and
 * make_output_paths_unique edits the plans in place and returns a hold on their names. The tests
 * work in temporary folders because several rules depend on what exists on disk.
 */
#include "settings/output_naming.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"
#include "settings/device_catalog.h"
#include "settings_file_test_support.h"

namespace ryn {
namespace {

using namespace settings_test;

TEST(OutputNaming, SanitizeAndStem) {
  // Forbidden characters become underscores, and dots and spaces at the end are dropped: "name?."
  // becomes "name_." and then "name_". A leading space stays. A name with nothing left but dots
  // and underscores becomes "job". Windows device names are recognised by the part before the
  // first dot and in either case, so "com1.x" gains an underscore, while "com0" and "lpt10" are
  // ordinary names.
  const std::pair<const char*, const char*> names[] = {
      {"", "job"},           {"...", "job"},          {"._._", "job"},
      {"a:b?", "a_b_"},      {"report. ", "report"},  {"PRN", "PRN_"},
      {"com1.x", "com1.x_"}, {"com9", "com9_"},       {"com0", "com0"},
      {"lpt10", "lpt10"},    {"Con.txt", "Con.txt_"}, {" lead", " lead"},
      {"a\tb|c", "a_b_c"},   {"x.y.z", "x.y.z"},      {"Фото", "Фото"},
      {"a/b\\c", "a_b_c"},   {"name?.", "name_"},
  };
  for (const auto& [input, expected] : names) {
    EXPECT_EQ(sanitize_file_name_component(input), expected) << "'" << input << "'";
  }
  // Only the last extension is removed, so earlier dots remain part of the stem.
  EXPECT_EQ(output_stem_from_path("/art/logo.final.png"), "logo.final");
  EXPECT_EQ(output_stem_from_path("/"), "job");
  EXPECT_EQ(output_stem_from_path(""), "job");
  EXPECT_EQ(output_stem_from_path("plain"), "plain");
}

// Names longer than a file system takes are cut on a character boundary, with room left for the
// planner's suffixes, the sheet suffix and the extension.
TEST(OutputNaming, LongNamesFitTheFileNameLimit) {
  // The euro sign takes three bytes in UTF-8, so a limit counted in bytes can fall inside a
  // character. The loop stops at 402 bytes.
  std::string euro;
  while (euro.size() < 400) euro += "\xE2\x82\xAC";
  const std::string ascii(400, 'a');
  // The leading "x" shifts the characters by one byte, which puts the cut at another place within
  // a euro sign.
  for (const std::string& input : {euro, ascii, "x" + euro, ascii + "  ..."}) {
    const std::string name = sanitize_file_name_component(input);
    EXPECT_LE(name.size(), kOutputNameMaxBytes);
    // Dropping an incomplete three-byte character costs at most two bytes; a larger loss would
    // mean cutting more than needed.
    EXPECT_GE(name.size(), kOutputNameMaxBytes - 2);
    EXPECT_TRUE(is_complete_utf8(name));
    // rfind with position 0 is a prefix test: the name must be the start of the input, with
    // nothing replaced.
    EXPECT_EQ(input.rfind(name, 0), 0u);
  }
  // The dot is byte 167, and it must be the last byte that fits. These lengths are therefore tied
  // to kOutputNameMaxBytes and have to change with it.
  EXPECT_EQ(sanitize_file_name_component(std::string(166, 'a') + "." + std::string(90, 'b')),
            std::string(166, 'a'));  // a cut that ends in a dot loses it

  TempDir dir;
  RipSettings s;
  // The custom folder keeps the output in the temporary directory; otherwise it would go beside
  // the source, in /a.
  s.custom_output_folder_enabled = true;
  s.custom_output_folder_path = dir.path().string();
  std::string path, error;
  ASSERT_TRUE(make_output_base_path("/a/b.png", euro, s, path, &error)) << error;
  EXPECT_LE(std::filesystem::path(path).filename().string().size(), kOutputNameMaxBytes);
  // A long extension takes its space from the stem, so the stem has to be cut shorter than
  // kOutputNameMaxBytes alone would require.
  s.output_file_extension_mode = "custom";
  s.output_file_custom_extension = std::string(60, 'e');
  ASSERT_TRUE(make_output_file_path("/a/b.png", euro, s, DeviceSelection{}, path, &error)) << error;
  const std::string file = std::filesystem::path(path).filename().string();
  EXPECT_LE(file.size() + kOutputSuffixReserveBytes, kFileNameMaxBytes);
  // \xAC is the last byte of a euro sign: the stem ends on a whole character and the extension is
  // not shortened.
  EXPECT_TRUE(file.ends_with("\xAC." + std::string(60, 'e'))) << file;
  // An extension this long is refused rather than cut, even with a stem of one letter.
  s.output_file_custom_extension = std::string(200, 'e');
  EXPECT_FALSE(make_output_file_path("/a/b.png", "x", s, DeviceSelection{}, path, &error));
  EXPECT_EQ(error, "File Output extension is too long for a file name.");

  // Plans whose names take the whole limit: each taken name gets its number or token and every
  // planned file still fits.
  const std::string full_stem(251, 'n');
  // Creates the very name that the first plan gets after shortening: the limit less the suffix
  // reserve, less 4 bytes for ".prt". The planner must look for clashes after the cut, or it would
  // miss this file.
  write_bytes(dir.path() / (full_stem.substr(0, kFileNameMaxBytes - kOutputSuffixReserveBytes - 4) + ".prt"), "x");
  std::vector<OutputPathPlan> plans(3);
  // Both plans ask for the same 255-byte name, 251 letters and ".prt", so they clash with each
  // other as well as with the file on disk.
  for (int i = 0; i < 2; ++i) {
    plans[i].single_file = true;
    plans[i].output_path = dir.file(full_stem + ".prt");
  }
  // The sheet plan starts from the 402-byte base and has to fit 30 sheet suffixes, up to two
  // digits long.
  plans[2].output_base = dir.file(euro);
  plans[2].sheet_count = 30;
  plans[2].extension = ".prn";
  make_output_paths_unique(plans);
  std::set<std::string> names;
  for (const OutputPathPlan& plan : plans) {
    EXPECT_TRUE(plan.name_changed);
    for (const std::string& p : planned_output_paths(plan)) {
      const std::string name = std::filesystem::path(p).filename().string();
      EXPECT_LE(name.size(), kFileNameMaxBytes) << name;
      EXPECT_TRUE(is_complete_utf8(name));
      EXPECT_TRUE(names.insert(name).second) << name;
    }
  }
  // The shortened name is on disk, so the first plan takes number 2 and the second, finding that
  // taken in the batch, number 3.
  EXPECT_TRUE(plans[0].existing_file_conflict);
  EXPECT_TRUE(plans[0].output_path.ends_with("n_2.prt")) << plans[0].output_path;
  EXPECT_TRUE(plans[1].output_path.ends_with("n_3.prt")) << plans[1].output_path;
}

// Without a custom folder the output goes beside the source. With one, the path has to be a
// directory or be one that can be created.
TEST(OutputNaming, FolderRules) {
  TempDir dir;
  RipSettings s;
  // The old content shows that the folder is overwritten, and the failure below shows that it is
  // cleared, so no earlier folder remains after an error.
  std::string folder = "x";
  std::string error;
  EXPECT_TRUE(resolve_output_folder("logo.png", s, folder, &error));
  EXPECT_EQ(folder, ".");
  EXPECT_TRUE(resolve_output_folder("/art/in/logo.png", s, folder, &error));
  EXPECT_EQ(folder, "/art/in");

  s.custom_output_folder_enabled = true;
  EXPECT_FALSE(resolve_output_folder("/a/b.png", s, folder, &error));
  EXPECT_EQ(error, "Custom output folder is enabled, but path is empty.");
  EXPECT_TRUE(folder.empty());
  write_bytes(dir.path() / "file", "x");
  s.custom_output_folder_path = dir.file("file");
  EXPECT_FALSE(resolve_output_folder("/a/b.png", s, folder, &error));
  EXPECT_EQ(error, "Custom output folder path is not a directory.");
  // A path below an ordinary file cannot be created, so the system's own error text follows the
  // colon.
  s.custom_output_folder_path = dir.file("file/below");
  EXPECT_FALSE(resolve_output_folder("/a/b.png", s, folder, &error));
  EXPECT_EQ(error, "Cannot create custom output folder: Not a directory");
  // Missing parent folders are created too, and this happens already while the folder is being
  // resolved.
  s.custom_output_folder_path = dir.file("new/nested/out");
  EXPECT_TRUE(resolve_output_folder("/a/b.png", s, folder, &error));
  EXPECT_EQ(folder, s.custom_output_folder_path);
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  std::string path;
  // An empty name falls back to the stem of the source, here "b". The next call gives a name,
  // which is sanitized before the extension is added.
  EXPECT_TRUE(make_output_base_path("/a/b.png", "", s, path, &error));
  EXPECT_EQ(path, dir.file("new/nested/out/b"));
  EXPECT_TRUE(make_output_file_path("/a/b.png", "Nest: 1", s, DeviceSelection{}, path, &error));
  EXPECT_EQ(path, dir.file("new/nested/out/Nest_ 1.prt"));
}

TEST(OutputNaming, FileOutputExtension) {
  const DeviceSelection i3200{DeviceBoard::Hoson, PrintHead::i3200};
  const DeviceSelection i1600{DeviceBoard::Hoson, PrintHead::i1600};
  const DeviceSelection xp600{DeviceBoard::Senyang, PrintHead::xp600};
  struct Case {
    const char* mode;
    const char* custom;
    DeviceSelection device;
    const char* extension;  // nullptr: fails with `error`
    const char* error;
  };
  // An empty mode means auto, which gives .prn for the Hoson i1600 and .prt for the other two
  // devices here. Modes ignore case, and "user" is treated as custom. A custom extension loses its
  // leading dots but keeps its case, so "..Dat" gives ".Dat".
  const Case cases[] = {
      {"auto", "", i1600, ".prn", ""},
      {"", "", i3200, ".prt", ""},
      {"Auto", "", xp600, ".prt", ""},
      {"PRN", "", i3200, ".prn", ""},
      {"prt", "", i1600, ".prt", ""},
      {"custom", "..Dat", i3200, ".Dat", ""},
      {"user", "a/b", i3200, nullptr,
       "Custom output file extension contains a character that is not allowed in a filename "
       "extension."},
      {"xyz", "", i3200, nullptr, "File Output extension mode must be PRT, PRN, or Custom."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    RipSettings s;
    s.output_file_extension_mode = c.mode;
    s.output_file_custom_extension = c.custom;
    // A failed call must clear this old value, so that a caller cannot go on with an extension
    // from before.
    std::string extension = "stale";
    std::string error;
    EXPECT_EQ(s.effective_output_extension(c.device, extension, &error), c.extension != nullptr);
    EXPECT_EQ(extension, c.extension == nullptr ? "" : c.extension);
    EXPECT_EQ(error, c.error);
  }
}

OutputPathPlan single(const std::string& path) {
  OutputPathPlan plan;
  plan.single_file = true;
  plan.output_path = path;
  return plan;
}

// The base carries no extension; planned_output_paths adds it, using .prt when `ext` is empty,
// along with the sheet suffix.
OutputPathPlan sheets(const std::string& base, std::uint64_t count, const std::string& ext = "") {
  OutputPathPlan plan;
  plan.output_base = base;
  plan.sheet_count = count;
  plan.extension = ext;
  return plan;
}

TEST(OutputNaming, PlannerKeepsBatchAndDiskApart) {
  TempDir dir;
  const std::string out = dir.path().string();
  // Only the second of the three "nest" sheets is taken, yet the whole plan must move, so that its
  // sheets keep one common base.
  write_bytes(dir.path() / "nest_S2.prt", "existing");
  std::filesystem::create_directories(dir.path() / "photo.prn");  // a folder blocks too

  std::vector<OutputPathPlan> plans = {
      single(out + "/logo.prt"),
      single(out + "/logo.prt"),
      sheets(out + "/nest", 3),
      single(out + "/LOGO.prt"),
      single(out + "/photo.prn"),
      sheets(out + "/./nest", 1),
      single(""),
  };
  // The returned hold is not kept, so it ends with this statement. The plans keep their new names,
  // which is all this test looks at.
  make_output_paths_unique(plans);

  EXPECT_EQ(plans[0].output_path, out + "/logo.prt");
  EXPECT_FALSE(plans[0].name_changed);
  EXPECT_EQ(plans[1].output_path, out + "/logo_2.prt");
  EXPECT_TRUE(plans[1].name_changed);
  // The flag is for clashes with the disk; this name was changed because of the plan before it, so
  // only name_changed is set.
  EXPECT_FALSE(plans[1].existing_file_conflict);

  EXPECT_EQ(plans[2].output_base, out + "/nest_2");
  EXPECT_EQ(planned_output_paths(plans[2]),
            (std::vector<std::string>{out + "/nest_2_S1.prt", out + "/nest_2_S2.prt",
                                      out + "/nest_2_S3.prt"}));
  EXPECT_TRUE(plans[2].name_changed);
  EXPECT_TRUE(plans[2].existing_file_conflict);

  // The case of the letters is kept, but the comparison ignores it: "logo" and "logo_2" are taken,
  // so number 3 is the first free one.
  EXPECT_EQ(plans[3].output_path, out + "/LOGO_3.prt");  // ASCII case collides in a batch
  EXPECT_EQ(plans[4].output_path, out + "/photo_2.prn");
  EXPECT_TRUE(plans[4].existing_file_conflict);
  // A single sheet gets no _S suffix. "nest.prt" is free because the earlier plan moved to
  // "nest_2", and the "./" in the path stays as given.
  EXPECT_EQ(planned_output_paths(plans[5]), std::vector<std::string>{out + "/./nest.prt"});
  EXPECT_FALSE(plans[5].name_changed);
  // A plan without a path is left alone and yields no files.
  EXPECT_TRUE(planned_output_paths(plans[6]).empty());
  EXPECT_FALSE(plans[6].name_changed);

  // Nothing planned exists at planning time, and no two planned paths share a key.
  std::set<std::string> keys;
  for (const OutputPathPlan& plan : plans) {
    for (const std::string& path : planned_output_paths(plan)) {
      // Checked against the disk after planning, so the planner must not create files itself.
      EXPECT_FALSE(std::filesystem::exists(path)) << path;
      EXPECT_TRUE(keys.insert(output_path_key(path)).second) << path;
    }
  }
}

// A plan's names stay its own while its hold lives, though nothing is on disk yet (a RIP writes
// under a temporary name): later plans, also from other threads at once, take other names, a
// sheet plan's files included; once the hold ends (the files kept or removed) the name is free
// again. Names differing only in ASCII case are one name.
TEST(OutputNaming, AHeldNameIsTakenByNoOtherPlanUntilItsHoldEnds) {
  TempDir dir;
  const std::string out = dir.path().string();
  std::vector<OutputPathPlan> first = {single(out + "/order.prt"), sheets(out + "/nest", 2)};
  // The hold has to stay in a variable: as a discarded result it would end here, and the second
  // batch could take the same names.
  OutputNameHold held = make_output_paths_unique(first);
  EXPECT_EQ(first[0].output_path, out + "/order.prt");
  EXPECT_EQ(first[1].output_base, out + "/nest");

  // One name clashes by case with the held file, the other with a single sheet of the held plan,
  // since a sheet plan holds its file names and not just its base.
  std::vector<OutputPathPlan> second = {single(out + "/ORDER.prt"), single(out + "/nest_S2.prt")};
  OutputNameHold second_held = make_output_paths_unique(second);
  EXPECT_EQ(second[0].output_path, out + "/ORDER_2.prt");
  EXPECT_TRUE(second[0].name_changed);
  // Nothing has been written, so a clash with a held name does not count as an existing file.
  EXPECT_FALSE(second[0].existing_file_conflict);
  EXPECT_EQ(second[1].output_path, out + "/nest_S2_2.prt");

  // Eight plans of one name at once: eight names.
  std::vector<std::vector<OutputPathPlan>> racing(8, {single(out + "/order.prt")});
  // The holds live outside the threads, so no name becomes free when a thread ends. The vector has
  // its full size beforehand and each thread writes only its own element, so the test needs no
  // lock.
  std::vector<OutputNameHold> racing_held(racing.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < racing.size(); ++i) {
    threads.emplace_back([&, i] { racing_held[i] = make_output_paths_unique(racing[i]); });
  }
  for (std::thread& t : threads) t.join();
  // Starting with the two names already held makes the check cover them as well as clashes among
  // the eight. Lower case is used because the planner treats such names as one.
  std::set<std::string> names = {to_ascii_lower(first[0].output_path), to_ascii_lower(second[0].output_path)};
  for (const std::vector<OutputPathPlan>& plans : racing) {
    EXPECT_TRUE(names.insert(to_ascii_lower(plans[0].output_path)).second) << plans[0].output_path;
  }

  held.release();
  held.release();  // twice is harmless
  // The other holds are still alive, but they cover numbered names, so the two original names are
  // available again.
  std::vector<OutputPathPlan> again = {single(out + "/order.prt"), sheets(out + "/nest", 2)};
  const OutputNameHold again_held = make_output_paths_unique(again);
  EXPECT_EQ(again[0].output_path, out + "/order.prt");
  EXPECT_EQ(again[1].output_base, out + "/nest");
}

TEST(OutputNaming, PathBuildingBlocks) {
  // The number goes before the last extension.
  EXPECT_EQ(numbered_file_path("/o/logo.prt", 2), "/o/logo_2.prt");
  EXPECT_EQ(numbered_file_path("logo.prt", 7), "logo_7.prt");
  // A leading dot does not start an extension, so the whole ".prt" is the stem and the number goes
  // at the end.
  EXPECT_EQ(numbered_file_path("/o/.prt", 2), "/o/.prt_2");
  EXPECT_EQ(numbered_base_path("/o/nest", 3), "/o/nest_3");
  // A base that ends in a slash has no name of its own and gets "job" before the number.
  EXPECT_EQ(numbered_base_path("/o/", 3), "/o/job_3");
  EXPECT_EQ(tokened_file_path("/o/a.prn", "auto_1_2"), "/o/a_auto_1_2.prn");
  EXPECT_EQ(tokened_base_path("b", "t"), "b_t");
  // Only the start and the final number of the token are fixed here; the middle part may differ
  // from call to call.
  const std::string token = unique_output_token(4);
  EXPECT_EQ(token.rfind("auto_", 0), 0u);
  EXPECT_EQ(token.substr(token.size() - 2), "_4");
  // The key is for comparison only: it resolves ".." and lowers the case of the whole path,
  // folders included.
  EXPECT_EQ(output_path_key("/Out/x/../LOGO.prt"), "/out/logo.prt");
  // A count of 0 is treated like one sheet: a single file without a suffix.
  EXPECT_EQ(planned_output_paths(sheets("/o/n", 0, ".prn")), std::vector<std::string>{"/o/n.prn"});
}

}  // namespace
}  // namespace ryn
