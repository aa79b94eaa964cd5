/*
 * Feeds small JSON objects to the settings value readers and checks the result, the exact error
 * text and the member path that setting_path_of_message gets back from that text. Small factories
 * and lambdas adapt readers of different types to one signature, so a single table can drive them
 * all. The adapters drop the value read, so the later tests check what is stored, how unknown
 * members are collected and how colours are formatted. Rewording a message means changing its row
 * here, and the path lookup must still cope with the new text.
 */
#include "settings/settings_value_readers.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace ryn {
namespace {

using json = nlohmann::json;
using Reader = std::function<bool(const json&, std::string*)>;

// One table row. An empty message means the read must succeed, and member_path is then empty too.
// A failing row may also have an empty member_path: the "too large" and "too many entries"
// messages name a member in their text, yet the lookup is expected to return nothing for them.
struct ReaderCase {
  const char* name;
  Reader read;
  json object;
  const char* message;      // expected failure text; "" means success
  const char* member_path;  // what setting_path_of_message finds in the message
};

// The bounds are captured by value because the returned reader outlives this call. They also
// appear in the range message, so 0.01f must print as 0.01 and 500.0f as 500.
Reader float_reader(float low, float high) {
  return [=](const json& o, std::string* e) {
    float v = -1.0f;
    return read_float_setting(o, "gap", v, low, high, e, "sec");
  };
}
Reader int_reader() {
  return [](const json& o, std::string* e) {
    std::int32_t v = 0;
    return read_int_setting(o, "gpu", v, -1, 32, e, "image_processing");
  };
}
// The section is empty here, so messages must begin with "port" and not with a leading dot.
Reader uint_reader() {
  return [](const json& o, std::string* e) {
    std::uint32_t v = 0;
    return read_uint_setting(o, "port", v, 65535, e, "");
  };
}
// Reads into a signed integer, while the storage test below uses an unsigned one; read_rgb_setting
// has to accept both.
Reader rgb_reader() {
  return [](const json& o, std::string* e) {
    std::int32_t v = 0;
    return read_rgb_setting(o, "color", v, e, "sheet_annotations");
  };
}

// Every message of the value readers, and the member each one names for the repair.
TEST(SettingsValueReaders, EveryMessageNamesItsMember) {
  const Reader boolean = [](const json& o, std::string* e) {
    bool v = false;
    return read_bool_setting(o, "flag", v, e, "sec");
  };
  const Reader text = [](const json& o, std::string* e) {
    std::string v;
    return read_string_setting(o, "name", v, e, "");
  };
  const Reader map = [](const json& o, std::string* e) {
    std::map<std::string, std::string> v;
    return read_string_map_setting(o, "output_direct_options", v, e);
  };
  // Unlike the other readers, this one takes the value itself and its full path, not the parent
  // object and a member name. The at() call throws if a row has no "lut" member.
  const Reader lut = [](const json& o, std::string* e) {
    std::vector<float> v;
    return read_lut_setting(o.at("lut"), v, e, "channels.C.lut");
  };
  // With no collector passed, an unknown member is a failure. JSON objects iterate in key order,
  // so the row with "zeta" and "alpha" reports alpha although zeta is written first.
  const Reader known = [](const json& o, std::string* e) {
    return check_known_settings(o, {"a", "b"}, "sec", e, nullptr);
  };
  json many = json::object();
  // Every value is a valid short string, so only the number of entries can make this object fail.
  for (int i = 0; i < 257; ++i) many["k" + std::to_string(i)] = "v";
  json lut_bad_type = json::array();
  json lut_bad_range = json::array();
  // Both arrays have exactly 256 elements, so they pass the length check and fail on one element.
  // The positions differ, 7 and 3, to show that the message carries the index of the bad element.
  for (int i = 0; i < 256; ++i) {
    lut_bad_type.push_back(i == 7 ? json("x") : json(1));
    lut_bad_range.push_back(i == 3 ? json(255.5) : json(1));
  }
  const std::string long_text(32769, 'x');

  // A brace list of pairs that each start with a string becomes a JSON object, while {1, 2}
  // becomes an array. Number kinds matter as well: 3.0 and 80.0 are stored as floating point, so
  // the integer readers must refuse them although they are whole.
  const ReaderCase cases[] = {
      {"bool ok", boolean, {{"flag", true}}, "", ""},
      {"bool absent", boolean, json::object(), "", ""},
      {"bool type", boolean, {{"flag", 1}}, "sec.flag must be a boolean.", "sec.flag"},
      {"float max accepted", float_reader(0.01f, 500.0f), {{"gap", 500}}, "", ""},
      {"float type",
       float_reader(0.01f, 500.0f),
       {{"gap", "1"}},
       "sec.gap must be a finite number.",
       "sec.gap"},
      {"float range",
       float_reader(0.01f, 500.0f),
       {{"gap", 0}},
       "sec.gap must be finite and in range 0.01..500.",
       "sec.gap"},
      {"float negative bounds",
       float_reader(-180.0f, 180.0f),
       {{"gap", 181}},
       "sec.gap must be finite and in range -180..180.",
       "sec.gap"},
      {"float gamma bounds",
       float_reader(0.1f, 5.0f),
       {{"gap", 0.09}},
       "sec.gap must be finite and in range 0.1..5.",
       "sec.gap"},
      {"int ok", int_reader(), {{"gpu", 32}}, "", ""},
      {"int real",
       int_reader(),
       {{"gpu", 3.0}},
       "image_processing.gpu must be an integer.",
       "image_processing.gpu"},
      {"int range",
       int_reader(),
       {{"gpu", 33}},
       "image_processing.gpu must be in range -1..32.",
       "image_processing.gpu"},
      {"int below",
       int_reader(),
       {{"gpu", -2}},
       "image_processing.gpu must be in range -1..32.",
       "image_processing.gpu"},
      {"uint negative", uint_reader(), {{"port", -1}}, "port must be non-negative.", "port"},
      {"uint maximum", uint_reader(), {{"port", 70000}}, "port exceeds maximum 65535.", "port"},
      {"uint real",
       uint_reader(),
       {{"port", 80.0}},
       "port must be a non-negative integer.",
       "port"},
      {"uint text",
       uint_reader(),
       {{"port", "80"}},
       "port must be a non-negative integer.",
       "port"},
      {"rgb text",
       rgb_reader(),
       {{"color", "#1234567"}},
       "sheet_annotations.color must be an RGB color like #112233.",
       "sheet_annotations.color"},
      {"rgb negative",
       rgb_reader(),
       {{"color", -1}},
       "sheet_annotations.color must be non-negative.",
       "sheet_annotations.color"},
      {"rgb above",
       rgb_reader(),
       {{"color", 16777216}},
       "sheet_annotations.color exceeds #ffffff.",
       "sheet_annotations.color"},
      {"rgb max", rgb_reader(), {{"color", 16777215}}, "", ""},
      {"rgb real",
       rgb_reader(),
       {{"color", 1.5}},
       "sheet_annotations.color must be an RGB color string or integer.",
       "sheet_annotations.color"},
      {"string type", text, {{"name", 3}}, "name must be a string.", "name"},
      {"string size", text, {{"name", long_text}}, "name is too large.", ""},
      {"map type",
       map,
       {{"output_direct_options", json::array()}},
       "output_direct_options must be an object.",
       "output_direct_options"},
      {"map count",
       map,
       {{"output_direct_options", many}},
       "output_direct_options has too many entries.",
       ""},
      {"map value type",
       map,
       {{"output_direct_options", {{"speed", 5}}}},
       "output_direct_options.speed must be a bounded string setting.",
       "output_direct_options.speed"},
      {"map value size",
       map,
       {{"output_direct_options", {{"speed", long_text}}}},
       "output_direct_options.speed is too large.",
       ""},
      {"map empty name",
       map,
       {{"output_direct_options", {{"", "x"}}}},
       "output_direct_options. must be a bounded string setting.",
       "output_direct_options."},
      {"lut length",
       lut,
       {{"lut", {1, 2}}},
       "channels.C.lut must be null or an array of exactly 256 numbers.",
       "channels.C.lut"},
      {"lut element type",
       lut,
       {{"lut", lut_bad_type}},
       "channels.C.lut[7] must be a finite number.",
       "channels.C.lut"},
      {"lut element range",
       lut,
       {{"lut", lut_bad_range}},
       "channels.C.lut[3] must be finite and in range 0..255.",
       "channels.C.lut"},
      {"lut null", lut, {{"lut", nullptr}}, "", ""},
      {"unknown member",
       known,
       {{"a", 1}, {"zeta", 1}, {"alpha", 1}},
       "sec.alpha is not a recognized setting.",
       "sec.alpha"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const bool ok = c.read(c.object, &error);
    EXPECT_EQ(ok, std::string(c.message).empty());
    // This also proves that a successful read leaves the error text empty.
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(setting_path_of_message(error), c.member_path);
  }
}

// 11 is above the limit of 10, so the earlier 7 must survive. The next read passes a null error
// pointer, which is allowed.
TEST(SettingsValueReaders, FailureKeepsDestinationAndSuccessStores) {
  float value = 7.0f;
  std::string error;
  EXPECT_FALSE(read_float_setting({{"v", 11}}, "v", value, 0.0f, 10.0f, &error, ""));
  EXPECT_EQ(value, 7.0f);
  EXPECT_TRUE(read_float_setting({{"v", 0.01}}, "v", value, 0.0f, 10.0f, nullptr, ""));
  EXPECT_EQ(value, 0.01f);
  // Starts filled so that a null table visibly empties it.
  std::vector<float> lut(256, 1.0f);
  EXPECT_TRUE(read_lut_setting(nullptr, lut, &error, "p"));
  EXPECT_TRUE(lut.empty());
  // The top byte starts set to show that the whole word is replaced, not just its low 24 bits. The
  // text also has no leading "#".
  std::uint32_t rgb = 0xFF000000u;
  EXPECT_TRUE(read_rgb_setting({{"c", "0e1218"}}, "c", rgb, &error, ""));
  EXPECT_EQ(rgb, 0x0E1218u);
}

// With a collector, unknown members no longer fail the check: it returns true, leaves the error
// empty and lists the names in key order.
TEST(SettingsValueReaders, CollectorGathersEveryUnknownMember) {
  std::vector<std::string> collected;
  std::string error;
  EXPECT_TRUE(
      check_known_settings({{"a", 1}, {"zeta", 1}, {"alpha", 1}}, {"a"}, "", &error, &collected));
  EXPECT_EQ(collected, (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_TRUE(error.empty());
}

TEST(SettingsValueReaders, MessagePathsAndColourText) {
  EXPECT_EQ(setting_path_of_message(""), "");
  EXPECT_EQ(setting_path_of_message("Settings parse failed: x must be"), "");
  EXPECT_EQ(setting_path_of_message("top-level JSON must be an object."), "");
  EXPECT_EQ(setting_path_of_message("print_mode_id is not recognized."), "print_mode_id");
  EXPECT_EQ(setting_path_of_message("rip_performance.sheet_threads exceeds maximum 1024."),
            "rip_performance.sheet_threads");
  // Starting with a dotted path is not enough for a message to yield a member.
  EXPECT_EQ(setting_path_of_message("rip_performance.autotune_inputs.workload is invalid."), "");
  EXPECT_EQ(format_rgb_hex(922136), "#0e1218");
  EXPECT_EQ(format_rgb_hex(0), "#000000");
  // Only the low 24 bits are printed: -1 has them all set, and 16777471 is 0x10000FF, which leaves
  // 0000ff.
  EXPECT_EQ(format_rgb_hex(-1), "#ffffff");
  EXPECT_EQ(format_rgb_hex(16777471), "#0000ff");
}

}  // namespace
}  // namespace ryn
