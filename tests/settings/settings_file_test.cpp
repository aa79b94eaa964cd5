/*
 * Checks how RipSettings records are saved to and parsed from JSON: the exact bytes on disk,
 * canonical spellings, refusal and error texts, and what is left in the folder after a success, a
 * failure or a kill. The write tests save into a temporary folder, then compare raw bytes or go
 * through read_back, which loads the file with read_json_file and passes the document to
 * parse_rip_settings_json. The read tests skip the disk and give JSON values straight to the
 * parser or build load results by hand. Tests that check logging keep a LogLines capture alive
 * across the call, and entry_count reveals stray temporary files.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "settings_file_test_support.h"

namespace ryn {
namespace {

using json = nlohmann::json;
using namespace settings_test;

// Uses EXPECT rather than ASSERT because the fatal macros need a void function. After a failed
// read or parse the caller therefore still gets a record and reports its own mismatch too.
RipSettings read_back(const std::string& path) {
  json document;
  EXPECT_EQ(read_json_file(path, kRipSettingsMaxBytes, document).status, JsonReadStatus::ok);
  RipSettings settings;
  std::string error;
  // The null last argument selects strict parsing, so a saved file containing a member the parser
  // does not know would fail here.
  EXPECT_TRUE(parse_rip_settings_json(document, settings, &error, nullptr)) << error;
  return settings;
}

TEST(SettingsFileWrite, DefaultRecordMatchesGoldenFileAndReadsBack) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  ASSERT_TRUE(write_rip_settings(RipSettings{}, path));
  const std::string golden =
      read_all(std::string(QELVO_TEST_DATA_DIR) + "/settings/default_settings.json");
  // Stops the test before golden.back(), which is undefined on an empty string, and before an
  // empty golden could be compared with anything.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_all(path), golden);
  // The saved text ends at its last JSON character. An editor that adds a final newline to the
  // golden file would break the byte comparison above.
  EXPECT_NE(golden.back(), '\n');
  EXPECT_EQ(read_back(path), RipSettings{});
  EXPECT_EQ(entry_count(dir.path()), 1u);  // no temporary file left behind
}

// Every field of the output section away from its default: the stored file is the golden one,
// byte for byte, and reads back as the same record.
TEST(SettingsFileWrite, OutputSectionMatchesGoldenFileAndReadsBack) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  RipSettings s;
  s.custom_output_folder_enabled = true;
  s.custom_output_folder_path = "/srv/Печать/out";
  s.output_file_extension_mode = "custom";
  s.output_file_custom_extension = "prx";
  s.output_target = "hoson_direct";
  s.output_tcp_host = "192.0.2.7";
  s.output_tcp_port = 9101;
  s.output_tcp_auto_send = false;
  s.output_tcp_delete_after_send = true;
  s.output_tcp_safe_transfer_speed = false;
  s.output_tcp_printexp_diagnostics_enabled = true;
  s.output_tcp_printexp_folder = "/srv/printexp";
  s.output_direct_profile_id = "synthetic_dtf";
  s.output_direct_host = "192.0.2.8";
  s.output_direct_port = 5000;
  s.output_direct_local_bind_address = "192.0.2.1";
  s.output_direct_options = {{"feed_job_distance_m", "1.5"}, {"heater", "on"}};
  // 17.5 is exact in binary floating point, so its stored text carries no rounding digits.
  s.sheet_width_in = 17.5f;
  s.display_units = "cm";
  ASSERT_TRUE(write_rip_settings(s, path));
  const std::string golden =
      read_all(std::string(QELVO_TEST_DATA_DIR) + "/settings/output_section_settings.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_all(path), golden);
  EXPECT_EQ(read_back(path), s);
}

// Sets aliases, odd letter case and padded text, then checks the result twice: the raw JSON shows
// which spelling reached the disk, and the read-back shows that the record survives apart from
// that normalization.
TEST(SettingsFileWrite, EditedRecordRoundTripsInCanonicalForm) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  RipSettings s;
  // Index 9 is stored under the name "Light Cyan" and index 0 under "C", as the lookups below rely
  // on. The order of the channel array is thus tied to the names in the file.
  s.channels[9].lut.assign(256, 12.5f);
  s.channels[0].limit = 0.01f;
  s.last_tiff_path = "/art/Пример.tif";
  s.output_target = "Network";
  s.output_tcp_host = "10.0.0.9";
  s.default_nesting_mode = "Contour";
  s.output_file_extension_mode = "auto";
  // The surrounding spaces and the leading dot are removed on save, so " .prt " is stored as
  // "prt", even though the mode here is auto and not custom.
  s.output_file_custom_extension = " .prt ";
  s.output_direct_options = {{"speed", "fast"}, {"a", ""}};
  s.display_units = "Millimeters";
  s.rip_performance.final_dropmap_cache_mib = 65536;
  s.rip_performance.autotune_inputs.preset = "FULL";
  s.sheet_annotations.item_label_placement = "above";
  s.filename_copies.position = FilenameCopiesPosition::NumberBeforeMarker;
  s.image_processing.halftone_pattern = kHalftonePatternDotWave;
  ASSERT_TRUE(write_rip_settings(s, path));

  // Parsed as plain JSON instead of through read_back, because the settings parser normalizes
  // aliases itself and would hide an alias left in the file.
  const json document = json::parse(read_all(path));
  EXPECT_EQ(document["output_target"], "tcp");
  EXPECT_EQ(document["default_nesting_mode"], "vector");
  EXPECT_EQ(document["output_file_custom_extension"], "prt");
  EXPECT_EQ(document["display_units"], "mm");
  // The float 0.01f is widened to double before it is written, so the text shows the nearest
  // float, 0.009999999776482582, and not 0.01. Rounding it for looks would change the stored
  // bytes.
  EXPECT_EQ(document["channels"]["C"]["limit"].dump(), "0.009999999776482582");
  EXPECT_EQ(document["channels"]["Light Cyan"]["lut"].size(), 256u);
  EXPECT_NE(read_all(path).find("Пример"), std::string::npos);  // raw UTF-8, no \u escapes

  // Starts from the edited record and changes just the fields that have a canonical spelling.
  // Everything else, including the empty option value and the 256-entry table, must come back
  // exactly as set.
  RipSettings expected = s;
  expected.output_target = "tcp";
  expected.default_nesting_mode = "vector";
  expected.output_file_custom_extension = "prt";
  expected.display_units = "mm";
  expected.rip_performance.autotune_inputs.preset = "full";
  expected.sheet_annotations.item_label_placement = "top";
  EXPECT_EQ(read_back(path), expected);
}

// Each case makes one edit to a default record, and the save must return false, log the reason and
// leave the existing file alone. The reload cases expect the same texts the parser gives in
// StrictMessagesNameTheMember, so a record that could not be read back is refused at save time.
TEST(SettingsFileWrite, RefusalsLeaveTheOldFileByteIdentical) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; a capturing lambda
    // would not convert to it.
    void (*edit)(RipSettings&);
    const char* logged;  // part of the ERROR line, after the path
  };
  const Case cases[] = {
      {"enum domain", [](RipSettings& s) { s.output_target = "printer"; },
       "RipSettings: refusing to save invalid enum-domain settings to '"},
      {"placement", [](RipSettings& s) { s.sheet_annotations.sheet_label_placement = "middle"; },
       "RipSettings: refusing to save invalid enum-domain settings to '"},
      {"typed code", [](RipSettings& s) { s.image_processing.halftone_pattern = 14; },
       "RipSettings: refusing to save invalid typed settings to '"},
      {"tristate code",
       [](RipSettings& s) { s.rip_performance.parallel_rows = static_cast<RipTriState>(3); },
       "RipSettings: refusing to save invalid typed settings to '"},
      {"extension", [](RipSettings& s) { s.output_file_custom_extension = "a|b"; },
       "RipSettings: refusing to save invalid File Output extension to '"},
      {"extension missing", [](RipSettings& s) { s.output_file_extension_mode = "User"; },
       "': Custom output file extension must not be empty."},
      {"direct endpoint",
       [](RipSettings& s) {
         // The port is set while the host keeps its default, and a half-filled endpoint is
         // refused. The same target with both left alone is accepted after the loop.
         s.output_target = "hoson_direct";
         s.output_direct_port = 9100;
       },
       "RipSettings: refusing to save an incomplete Direct Print endpoint to '"},
      {"reload print mode", [](RipSettings& s) { s.print_mode_id = "999x999"; },
       "': print_mode_id is not recognized."},
      {"reload port", [](RipSettings& s) { s.output_tcp_port = 0; },
       "': output_tcp_port must be in range 1..65535."},
      {"reload float", [](RipSettings& s) { s.sheet_width_in = 0.0f; },
       "': sheet_width_in must be finite and in range 0.01..500."},
      {"reload folder", [](RipSettings& s) { s.custom_output_folder_enabled = true; },
       "': custom_output_folder_path must not be empty when enabled."},
      {"invalid UTF-8", [](RipSettings& s) { s.last_tiff_path = "bad\xFF"; },
       "RipSettings: save failed before commit for '"},
      {"oversized",
       [](RipSettings& s) {
         // 40 values of 32768 bytes make 1310720 bytes before keys and punctuation, which is over
         // the 1048576 limit named in the expected message.
         for (int i = 0; i < 40; ++i)
           s.output_direct_options["k" + std::to_string(i)] = std::string(32768, 'x');
       },
       " bytes > 1048576) to '"},
  };
  TempDir dir;
  const std::string path = dir.file("settings.json");
  // Ends in a newline, which the writer does not produce, so even a save of equivalent settings
  // would show up as a byte difference.
  const std::string old_bytes = "{\"ui_language\": \"de\"}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the old file for every case, so that one wrongly accepted record does not spoil the
    // comparison in the next.
    write_bytes(path, old_bytes);
    RipSettings s;
    c.edit(s);
    LogLines log;
    EXPECT_FALSE(write_rip_settings(s, path));
    EXPECT_TRUE(log.has(c.logged)) << log.all();
    EXPECT_TRUE(log.has("[ERROR]")) << log.all();
    EXPECT_EQ(read_all(path), old_bytes);
    // One entry means that a refused save left no temporary file beside settings.json.
    EXPECT_EQ(entry_count(dir.path()), 1u);
  }
  // Accepted neighbours of the refusals.
  RipSettings direct;
  direct.output_target = "hoson_direct";
  EXPECT_TRUE(write_rip_settings(direct, path));
  RipSettings cache;
  cache.rip_performance.final_dropmap_cache_mib = 65536;
  EXPECT_TRUE(write_rip_settings(cache, path));
}

TEST(SettingsFileWrite, PublishFailureIsReportedAndChangesNothing) {
  // A folder in place of the file cannot be replaced by the atomic rename.
  TempDir dir;
  const std::string path = dir.file("settings.json");
  // write_bytes creates the missing parent folders, so this turns the settings path itself into a
  // folder. The file inside lets the test prove that the failed save did not disturb its content.
  write_bytes(std::filesystem::path(path) / "inner.txt", "kept");
  LogLines log;
  EXPECT_FALSE(write_rip_settings(RipSettings{}, path));
  // The expected text stops after the colon because the reason that follows is not pinned here.
  EXPECT_TRUE(log.has("RipSettings: save failed for '" + path + "': ")) << log.all();
  EXPECT_EQ(read_all(std::filesystem::path(path) / "inner.txt"), "kept");
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

// settings.json may be a link into a synced or shared folder: the save replaces the file the
// link points to, in that file's folder, and the link stays.
TEST(SettingsFileWrite, SaveThroughASymbolicLinkKeepsTheLink) {
  TempDir dir;
  const std::filesystem::path real = dir.path() / "sync" / "settings.json";
  write_bytes(real, "{}");
  const std::string link = dir.file("settings.json");
  // The target is relative, so it resolves from the folder holding the link and not from the
  // process's working directory. A save that resolved it differently would miss the real file.
  std::filesystem::create_symlink("sync/settings.json", link);
  // Needs a value away from the default: the initial "{}" also parses to a default record, so a
  // default save could not be told apart from no save at all.
  RipSettings edited;
  edited.rip_performance.final_dropmap_cache_mib = 512;
  ASSERT_TRUE(write_rip_settings(edited, link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Reads through the real path, so the check does not depend on the link still pointing there.
  EXPECT_EQ(read_back(real.string()), edited);
  EXPECT_EQ(entry_count(dir.path()), 2u);  // the link and the folder: no temporary anywhere
  EXPECT_EQ(entry_count(real.parent_path()), 1u);
}

// A save killed with SIGKILL leaves its settings.json.tmp.* behind; the next save removes it.
TEST(SettingsFileWrite, NextSaveRemovesTheTemporaryOfAKilledSave) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  ASSERT_TRUE(write_rip_settings(RipSettings{}, path));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // Installed after the fork, so it exists in the child alone and the parent's later save runs
    // normally. The hook reports through the pipe and then never returns, which holds the child in
    // the middle of its save with the temporary still on disk.
    set_atomic_write_temp_hook([fd = fds[1]](const std::string&) {
      (void)!::write(fd, "x", 1);
      // pause returns after a handled signal, hence the loop; the child is meant to end by
      // SIGKILL, which gives it no chance to clean up.
      for (;;) ::pause();
    });
    // Not expected to return. If it does, the _exit that follows ends the child without running
    // destructors, so its copy of TempDir cannot delete the folder the parent is using.
    write_rip_settings(RipSettings{}, path);
    ::_exit(1);
  }
  ::close(fds[1]);
  char c = 0;
  // Blocks until the hook writes its byte. The parent has closed its own write end, so a child
  // that exits without reaching the hook gives end of file and 0 here instead of a hang.
  const ssize_t started = ::read(fds[0], &c, 1);  // the child's temporary exists
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  // The child is reaped before started is checked, so a failed check leaves no zombie process
  // behind.
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  ASSERT_EQ(started, 1);
  // Two entries are settings.json and the stranded temporary. Without this check the test could
  // pass with nothing to clean up.
  ASSERT_EQ(entry_count(dir.path()), 2u);
  ASSERT_TRUE(write_rip_settings(RipSettings{}, path));
  EXPECT_EQ(entry_count(dir.path()), 1u);
  EXPECT_EQ(read_back(path), RipSettings{});
}

// One document that strict parsing must reject, with the complete error text, which is compared
// for equality and not as a substring.
struct StrictCase {
  const char* name;
  json document;
  const char* message;
};

TEST(SettingsFileRead, StrictMessagesNameTheMember) {
  // In these initializers nlohmann::json turns a list of pairs that each start with a string into
  // an object, while {1, 2} becomes an array. The case with zeta, alpha and a zero width shows the
  // precedence: unknown members are reported before bad values, and alpha wins although zeta is
  // written first. Numbers are typed strictly as well: 80.0 is refused as a port because it is a
  // real, not an integer.
  const StrictCase cases[] = {
      {"array root", json::array(), "top-level JSON must be an object."},
      {"unknown first in byte order",
       {{"zeta", 1}, {"alpha", 1}, {"sheet_width_in", 0}},
       "alpha is not a recognized setting."},
      {"gap type", {{"nesting_gap_in", "1"}}, "nesting_gap_in must be a finite number."},
      {"gap range",
       {{"nesting_gap_in", 100.5}},
       "nesting_gap_in must be finite and in range 0..100."},
      {"width", {{"sheet_width_in", 0}}, "sheet_width_in must be finite and in range 0.01..500."},
      {"length",
       {{"max_length_in", 10001}},
       "max_length_in must be finite and in range 0.01..10000."},
      {"port negative", {{"output_tcp_port", -1}}, "output_tcp_port must be non-negative."},
      {"port maximum", {{"output_tcp_port", 70000}}, "output_tcp_port exceeds maximum 65535."},
      {"port zero", {{"output_tcp_port", 0}}, "output_tcp_port must be in range 1..65535."},
      {"port real", {{"output_tcp_port", 80.0}}, "output_tcp_port must be a non-negative integer."},
      {"direct port", {{"output_direct_port", 65536}}, "output_direct_port exceeds maximum 65535."},
      {"target",
       {{"output_target", "printer"}},
       "output_target must be file, tcp, or hoson_direct."},
      {"extension mode",
       {{"output_file_extension_mode", "dat"}},
       "output_file_extension_mode must be auto, prt, prn, or custom."},
      {"custom extension",
       {{"output_file_extension_mode", "custom"}},
       "output_file_custom_extension must be valid: Custom output file extension must not be "
       "empty."},
      {"print mode", {{"print_mode_id", "999x999"}}, "print_mode_id is not recognized."},
      {"width policy", {{"width_policy", "fixed"}}, "width_policy must be content_bounds."},
      {"tcp host",
       {{"output_target", "tcp"}, {"output_tcp_host", "  "}},
       "output_tcp_host must not be empty when TCP auto-send is enabled."},
      {"direct endpoint",
       {{"output_target", "direct"}, {"output_direct_host", "h"}},
       "Direct Print host and port must both be set or both use the selected profile suggestion."},
      {"folder",
       {{"custom_output_folder_enabled", true}, {"custom_output_folder_path", " "}},
       "custom_output_folder_path must not be empty when enabled."},
      {"units type", {{"display_units", 3}}, "display_units must be a string."},
      {"nesting",
       {{"default_nesting_mode", "vector grouped"}},
       "default_nesting_mode must be box, vector, or vector_grouped."},
      {"bool", {{"output_tcp_auto_send", "yes"}}, "output_tcp_auto_send must be a boolean."},
      {"string", {{"ui_language", 1}}, "ui_language must be a string."},
      {"options",
       {{"output_direct_options", {{"speed", 5}}}},
       "output_direct_options.speed must be a bounded string setting."},
      {"channels type", {{"channels", 1}}, "channels must be an object."},
      {"channel name case",
       {{"channels", {{"Light cyan", json::object()}}}},
       "channels.Light cyan is not a recognized setting."},
      {"channel lut",
       {{"channels", {{"C", {{"lut", {1, 2}}}}}}},
       "channels.C.lut must be null or an array of exactly 256 numbers."},
      {"section",
       {{"image_processing", {{"halftone_pattern", "Grid"}}}},
       "image_processing.halftone_pattern is invalid."},
      {"colour",
       {{"sheet_annotations", {{"label_color_rgb", "#1234567"}}}},
       "sheet_annotations.label_color_rgb must be an RGB color like #112233."},
      {"performance",
       {{"rip_performance", {{"sheet_threads", 1025}}}},
       "rip_performance.sheet_threads exceeds maximum 1024."},
  };
  for (const StrictCase& c : cases) {
    SCOPED_TRACE(c.name);
    RipSettings out;
    // A marker value: a failed parse must leave the caller's record as it was, not half filled or
    // reset to defaults.
    out.ui_language = "kept";
    std::string error;
    EXPECT_FALSE(parse_rip_settings_json(c.document, out, &error, nullptr));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(out.ui_language, "kept");
  }
}

TEST(SettingsFileRead, AcceptedFormsAndCollectingMode) {
  RipSettings out;
  // The opposite of the marker in the strict test: a successful parse starts from defaults and
  // replaces the whole record, so an empty object also clears earlier values.
  out.ui_language = "replaced";
  std::string error;
  ASSERT_TRUE(parse_rip_settings_json(json::object(), out, &error, nullptr));
  EXPECT_EQ(out, RipSettings{});

  ASSERT_TRUE(parse_rip_settings_json(
      {{"width_policy", "CONTENT_BOUNDS"},
       {"default_nesting_mode", "group_nest"},
       {"output_file_extension_mode", "User"},
       {"output_file_custom_extension", "..Dat"},
       {"output_target", "Direct"},
       {"output_tcp_port", 65535},
       {"display_units", "furlongs"},
       {"channels", {{"Light Cyan", {{"gamma", 5}}}, {"K", {{"lut", nullptr}}}}},
       {"filename_copies", {{"markers", "copies; Copies"}, {"position", "Number-Before-Marker"}}},
       {"image_processing",
        {{"ai_upscale_timeout_seconds", 0}, {"halftone_wave_phase_degrees", 90}}}},
      out, &error, nullptr))
      << error;
  EXPECT_EQ(out.width_policy, "content_bounds");
  EXPECT_EQ(out.default_nesting_mode, "vector_grouped");
  EXPECT_EQ(out.output_file_extension_mode, "custom");
  // All leading dots are dropped but the letter case is kept, so "..Dat" becomes "Dat".
  EXPECT_EQ(out.output_file_custom_extension, "Dat");
  EXPECT_EQ(out.output_target, "hoson_direct");
  EXPECT_EQ(out.output_tcp_port, 65535);
  // An unknown unit name falls back to "in" without an error, whereas a display_units value that
  // is not a string is rejected.
  EXPECT_EQ(out.display_units, "in");
  EXPECT_FLOAT_EQ(out.channels[9].gamma, 5.0f);
  // The document gives no limit for any channel, so 150 comes from the defaults.
  EXPECT_FLOAT_EQ(out.channels[3].limit, 150.0f);
  // The marker text is split at the semicolon, trimmed and compared without regard to case, so
  // "copies; Copies" leaves one entry.
  EXPECT_EQ(out.filename_copies.markers, std::vector<std::string>{"copies"});
  // Zero is raised to 1 instead of being refused; the phase of 90 below is likewise accepted but
  // comes back as 0.
  EXPECT_EQ(out.image_processing.ai_upscale_timeout_seconds, 1u);
  EXPECT_EQ(out.image_processing.halftone_wave_phase_degrees, 0.0f);

  // Collecting mode gathers every unknown member and still validates the rest.
  std::vector<std::string> collected;
  ASSERT_TRUE(parse_rip_settings_json({{"zeta", 1},
                                       {"alpha", 1},
                                       {"channels", {{"Foo", json::object()}, {"C", {{"foo", 1}}}}},
                                       {"image_processing", {{"foo", 1}}}},
                                      out, &error, &collected));
  // The order is part of the check: top-level names come first, sorted, then the sections. Within
  // channels the unknown name Foo precedes the unknown member of C, although C sorts before Foo.
  EXPECT_EQ(collected, (std::vector<std::string>{"alpha", "zeta", "image_processing.foo",
                                                 "channels.Foo", "channels.C.foo"}));
  collected.clear();
  // With a list supplied, zeta no longer stops the parse, so the bad width becomes the error. In
  // strict mode the unknown name would have been reported instead.
  EXPECT_FALSE(
      parse_rip_settings_json({{"zeta", 1}, {"sheet_width_in", 0}}, out, &error, &collected));
  EXPECT_EQ(error, "sheet_width_in must be finite and in range 0.01..500.");
}

TEST(SettingsFileRead, LoadResultHelpers) {
  RipSettingsLoadResult loaded =
      make_rip_settings_load_result(RipSettingsLoadStatus::Loaded, "/p", "");
  loaded.settings.ui_language = "fr";
  EXPECT_EQ(rip_settings_from_load_result(std::move(loaded)).ui_language, "fr");
  // A missing file is not an error: the caller gets defaults and no exception.
  EXPECT_EQ(rip_settings_from_load_result(
                make_rip_settings_load_result(RipSettingsLoadStatus::Missing, "/p", "")),
            RipSettings{});
  const struct {
    RipSettingsLoadStatus status;
    const char* message;
    const char* text;
  } failures[] = {
      {RipSettingsLoadStatus::Oversized, "",
       "RipSettings: cannot load oversized settings from '/p'. Repair or replace the settings "
       "file, then retry."},
      {RipSettingsLoadStatus::Invalid, "sheet_width_in must be finite and in range 0.01..500.",
       "RipSettings: cannot load invalid settings from '/p': sheet_width_in must be finite and in "
       "range 0.01..500.. Repair or replace the settings file, then retry."},
      {RipSettingsLoadStatus::IoError, "disk",
       "RipSettings: cannot load settings I/O error from '/p': disk. Repair or replace the "
       "settings file, then retry."},
  };
  for (const auto& f : failures) {
    LogLines log;
    try {
      rip_settings_from_load_result(make_rip_settings_load_result(f.status, "/p", f.message));
      // ADD_FAILURE records the failure without leaving the test, so the log check below and the
      // remaining statuses still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), f.text);
    }
    // The logged line must carry the same text as the exception, so wording changes have to reach
    // both.
    EXPECT_TRUE(log.has(std::string("[ERROR] ") + f.text)) << log.all();
  }
}

}  // namespace
}  // namespace ryn
