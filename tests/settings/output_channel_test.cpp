/*
 * Tests how output channels are named and parsed, and how a saved channel map is turned into the
 * one a device uses. A map is a list of channels indexed by output slot, and each device has a
 * default map that sets the minimum length and supplies missing entries. The later tests build on
 * this: effective maps, tidying without a device, stripping of extra channels, and finally JSON,
 * which goes through the token parser and then the effective-map rules.
 */
#include "settings/output_channel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "settings/job_settings_log_capture.h"

namespace ryn {
namespace {

using OC = OutputChannel;

// Of these five, the Hoson i3200 and the BYHX have room for extra channels and the other three
// have not, so both sides of the extra-channel rules are covered.
constexpr DeviceSelection kHosonI3200{DeviceBoard::Hoson, PrintHead::i3200};
constexpr DeviceSelection kHosonI1600{DeviceBoard::Hoson, PrintHead::i1600};
constexpr DeviceSelection kHosonXp600{DeviceBoard::Hoson, PrintHead::xp600};
constexpr DeviceSelection kSenyang{DeviceBoard::Senyang, PrintHead::xp600};
constexpr DeviceSelection kByhx{DeviceBoard::BYHX, PrintHead::i3200};

// Turns a map into comma-separated tokens, so that a failure shows the channels by name. An empty
// map gives an empty string.
std::string join(const OutputChannelMap& map) {
  std::string text;
  for (OC c : map) {
    if (!text.empty()) text += ",";
    text += output_channel_name(c);
  }
  return text;
}

TEST(OutputChannel, TokensAndDisplayNamesOfEveryValue) {
  // Both arrays are indexed by the numeric value of the channel, 0 to 20 with Off last, so their
  // order has to follow the enumeration.
  const char* tokens[] = {"C",         "M",         "Y",         "K",      "W",       "Spot1",
                          "Spot2",     "Spot3",     "Spot4",     "Spot5",  "Spot6",   "Spot7",
                          "FL Orange", "FL Green",  "FL Yellow", "FL Red", "FL Cyan", "FL Magenta",
                          "Violet",    "FL Purple", "Off"};
  const char* display[] = {"C",
                           "M",
                           "Y",
                           "K",
                           "W",
                           "Orange",
                           "Green",
                           "Blue",
                           "Red",
                           "Light Cyan",
                           "Light Magenta",
                           "Purple",
                           "FL Orange",
                           "FL Green",
                           "FL Yellow",
                           "FL Red",
                           "FL Cyan",
                           "FL Magenta",
                           "Violet",
                           "FL Purple",
                           "Off"};
  for (int v = 0; v <= 20; ++v) {
    SCOPED_TRACE(v);
    const auto channel = static_cast<OC>(v);
    EXPECT_STREQ(output_channel_name(channel), tokens[v]);
    EXPECT_STREQ(output_channel_display_name(channel), display[v]);
    // Both the token and the display name read back to the same value.
    EXPECT_EQ(try_parse_output_channel(output_channel_name(channel)), channel);
    // Display names also serve as input aliases, so no two may collide. "Orange" belongs to Spot1
    // and "FL Orange" to a channel of its own.
    EXPECT_EQ(try_parse_output_channel(output_channel_display_name(channel)), channel);
    EXPECT_TRUE(output_channel_token_matches(channel, tokens[v]));
  }
  EXPECT_STREQ(output_channel_name(static_cast<OC>(21)), "Off");
  EXPECT_STREQ(output_channel_name(static_cast<OC>(-1)), "Off");
  EXPECT_STREQ(output_channel_display_name(static_cast<OC>(99)), "Off");
}

TEST(OutputChannel, AcceptedFormsAndRefusals) {
  struct Case {
    const char* token;
    std::optional<OC> expected;
  };
  // Tokens are matched after separators and case are removed: "spot.3" becomes "spot3". The short
  // form works like the long one, so "s7" and "SPOT 7" are the same channel. A plain colour names
  // the spot channel and the fluorescent one needs its prefix: "purple" is Spot7, "fluorescent
  // purple" is FL_Purple. "spot10" must not be read as Spot1 with a digit left over.
  const Case cases[] = {
      {"Black", OC::K},
      {"key", OC::K},
      {"K", OC::K},
      {"cyan", OC::C},
      {"MAGENTA", OC::M},
      {"yellow", OC::Y},
      {"White", OC::W},
      {"Light-Cyan", OC::Spot5},
      {"LC", OC::Spot5},
      {"light_cyan", OC::Spot5},
      {"lt cyan", OC::Spot5},
      {"FL Orange", OC::FL_Orange},
      {"fl-orange", OC::FL_Orange},
      {"Fluorescent Orange", OC::FL_Orange},
      {"SPOT 7", OC::Spot7},
      {"s7", OC::Spot7},
      {"S1", OC::Spot1},
      {"spot.3", OC::Spot3},
      {"Orange", OC::Spot1},
      {"ext-orange", OC::Spot1},
      {"grn", OC::Spot2},
      {"Blu", OC::Spot3},
      {"extra red", OC::Spot4},
      {"LM", OC::Spot6},
      {"purple", OC::Spot7},
      {"vio", OC::Violet},
      {"fluorescent purple", OC::FL_Purple},
      {"FL Yellow", OC::FL_Yellow},
      {"flred", OC::FL_Red},
      {"FL_Cyan", OC::FL_Cyan},
      {"fl magenta", OC::FL_Magenta},
      {"Disabled", OC::Off},
      {"none", OC::Off},
      {"OFF", OC::Off},
      // Refused: digits 0, 8, 9, other lengths, unknown words, parentheses, non-ASCII letters.
      {"spot8", std::nullopt},
      {"s0", std::nullopt},
      {"s9", std::nullopt},
      {"spot10", std::nullopt},
      {"s", std::nullopt},
      {"", std::nullopt},
      {"Spot(1)", std::nullopt},
      {"cyän", std::nullopt},
      {"gray", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(try_parse_output_channel(c.token), c.expected);
  }
}

TEST(OutputChannel, LenientTokenReaderWarnsAndFallsBackToOff) {
  LogCapture log;
  EXPECT_EQ(parse_output_channel_token("Spot9"), OC::Off);
  EXPECT_EQ(parse_output_channel_token("s2"), OC::Spot2);
  // A single line means that the accepted "s2" logged nothing.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(
      log.contains("JobSettings: unknown output_channel_assignment token 'Spot9'; using Off."));
}

TEST(OutputChannel, Classes) {
  // The range goes two steps past both ends. White, 4, is the exception inside it: it has an ink
  // index but is not assignable. Off, 20, is neither assignable nor extra, and its ink index is
  // -1.
  for (int v = -2; v <= 22; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(is_assignable_output_channel(v), v >= 0 && v <= 19 && v != 4);
    EXPECT_EQ(is_extra_output_channel(v), v >= 5 && v <= 19);
    EXPECT_EQ(output_channel_ink_index(v), v >= 0 && v <= 19 ? v : -1);
  }
}

// The default map is what a device uses when nothing is saved; the full map adds the extra slots
// where the device has them. Without extras the two are equal.
TEST(OutputChannel, DefaultAndFullMapsOfEveryDevice) {
  struct Case {
    DeviceSelection device;
    const char* default_map;
    bool extras;
    const char* full_map;
  };
  // The BYHX with an i3200 head fills its extra slots with Spot1 to Spot4 and moves white from
  // slot 4 to slots 8 and 9; with an i1600 head it keeps white in place and pads with Off. Head
  // number 5 gets the same results as the Hoson i1600.
  const Case cases[] = {
      {kHosonI3200, "K,C,M,Y,W,Off", true, "K,C,M,Y,W,Off,Off,Off,Off,Off,Off,Off"},
      {kHosonI1600, "K,C,M,Y,W,Off", false, "K,C,M,Y,W,Off"},
      {kHosonXp600, "K,C,M,Y,W,Off,Off", false, "K,C,M,Y,W,Off,Off"},
      {kSenyang, "K,C,M,Y,Off,Off,W,W", false, "K,C,M,Y,Off,Off,W,W"},
      {{DeviceBoard::Senyang, PrintHead::i3200},
       "K,C,M,Y,Off,Off,W,W",
       false,
       "K,C,M,Y,Off,Off,W,W"},
      {kByhx, "Y,M,C,K,W", true, "Y,M,C,K,Spot1,Spot2,Spot3,Spot4,W,W"},
      {{DeviceBoard::BYHX, PrintHead::i1600}, "Y,M,C,K,W", true, "Y,M,C,K,W,Off,Off,Off,Off,Off"},
      {{DeviceBoard::Hoson, static_cast<PrintHead>(5)}, "K,C,M,Y,W,Off", false, "K,C,M,Y,W,Off"},
  };
  for (const Case& c : cases) {
    // The head is traced as a number, which also identifies the row that uses a cast value.
    SCOPED_TRACE(std::string(device_board_name(c.device.board)) + "/" +
                 std::to_string(static_cast<int>(c.device.head)));
    EXPECT_EQ(join(default_output_channel_map(c.device)), c.default_map);
    EXPECT_EQ(supports_extra_output_channels(c.device), c.extras);
    EXPECT_EQ(join(full_output_channel_map(c.device)), c.full_map);
    // An empty saved map is the device default.
    EXPECT_EQ(join(effective_output_channel_map(c.device, {})), c.default_map);
  }
}

TEST(OutputChannel, EffectiveMaps) {
  struct Case {
    DeviceSelection device;
    OutputChannelMap saved;
    const char* expected;
  };
  // Missing entries come from the same slots of the default map: K,C,M,Y on the Hoson i3200 gains
  // W and Off from slots 4 and 5. There eight entries ending in Off shrink to six, but Off before
  // a used slot stays, as with Spot1 in slot 6. The Hoson xp600 turns a six-entry map ending in
  // two Offs into its default with white, yet keeps all eight slots of the longer map. The BYHX
  // row keeps its sixth Off too.
  const Case cases[] = {
      {kHosonI3200,
       {OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off, OC::Off, OC::Off},
       "K,C,M,Y,W,Off"},
      {kHosonI3200, {OC::K, OC::C, OC::M, OC::Y}, "K,C,M,Y,W,Off"},
      {kHosonI3200, {OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off, OC::Spot1}, "K,C,M,Y,W,Off,Spot1"},
      // Trailing Off is trimmed only down to the default length.
      {kHosonI3200,
       {OC::Off, OC::Off, OC::Off, OC::Off, OC::Off, OC::Off, OC::Off},
       "Off,Off,Off,Off,Off,Off"},
      {kHosonXp600, {OC::K, OC::C, OC::M, OC::Y, OC::Off, OC::Off}, "K,C,M,Y,W,Off,Off"},
      {kHosonXp600,
       {OC::K, OC::C, OC::M, OC::Y, OC::Off, OC::Off, OC::Off, OC::Off},
       "K,C,M,Y,Off,Off,Off,Off"},
      {kSenyang, {}, "K,C,M,Y,Off,Off,W,W"},
      {kSenyang, {OC::C, OC::C}, "C,C,M,Y,Off,Off,W,W"},
      // Entries are not validated: values the device cannot print pass through.
      {kHosonI1600, {OC::Spot1, OC::FL_Red}, "Spot1,FL Red,M,Y,W,Off"},
      {kByhx, {OC::Y, OC::M, OC::C, OC::K, OC::W, OC::Off}, "Y,M,C,K,W,Off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.saved));
    EXPECT_EQ(join(effective_output_channel_map(c.device, c.saved)), c.expected);
  }
}

TEST(OutputChannel, DeviceIndependentTidyUp) {
  struct Case {
    OutputChannelMap map;
    const char* expected;
  };
  // Without a device the base is C,M,Y,K,W and the minimum length is five. Gaps are filled by slot
  // and duplicates are not removed: a lone K gives K,M,Y,K,W. A saved Off counts as an entry and
  // is not filled, and trailing Offs are cut only down to five.
  const Case cases[] = {
      {{}, "C,M,Y,K,W"},
      {{OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off, OC::Off}, "K,C,M,Y,W"},
      {{OC::K}, "K,M,Y,K,W"},
      {{OC::C, OC::Off}, "C,Off,Y,K,W"},
      {{OC::Off, OC::Off, OC::Off, OC::Off, OC::Off, OC::Off}, "Off,Off,Off,Off,Off"},
      {{OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off, OC::Spot1}, "K,C,M,Y,W,Off,Spot1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.map));
    EXPECT_EQ(join(normalize_output_channel_map(c.map)), c.expected);
  }
}

TEST(OutputChannel, ExtraChannelUseAndStripping) {
  struct Case {
    DeviceSelection device;
    OutputChannelMap map;
    bool uses;
    const char* stripped;
  };
  // Use of extras depends on slots as well as channels: the BYHX map with a second W in slot 6
  // counts, although W is no extra channel, because the default has only five slots. Stripping
  // returns to the default length and puts the default of the same slot in place of an extra
  // channel, so Spot1 in slot 4 becomes W, and FL Green in slot 4 of the Senyang becomes Off.
  const Case cases[] = {
      {kByhx, {OC::Y, OC::M, OC::C, OC::K, OC::W}, false, "Y,M,C,K,W"},
      {kByhx, {OC::Y, OC::M, OC::C, OC::K, OC::W, OC::Off, OC::W}, true, "Y,M,C,K,W"},
      {kByhx,
       {OC::Y, OC::M, OC::C, OC::K, OC::Spot1, OC::Spot2, OC::Spot3, OC::Spot4, OC::W, OC::W},
       true,
       "Y,M,C,K,W"},
      {kHosonI3200,
       {OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off, OC::Spot1, OC::Spot2},
       true,
       "K,C,M,Y,W,Off"},
      {kHosonI3200, {OC::Spot3, OC::C, OC::M, OC::Y, OC::W, OC::Off}, true, "K,C,M,Y,W,Off"},
      {kHosonI3200, {OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off}, false, "K,C,M,Y,W,Off"},
      // Devices without room never "use" extras, but stripping still replaces them.
      {kHosonI1600, {OC::K, OC::Spot1, OC::M, OC::Y, OC::W, OC::Off}, false, "K,C,M,Y,W,Off"},
      {kHosonXp600,
       {OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off, OC::Violet},
       false,
       "K,C,M,Y,W,Off,Off"},
      {kSenyang,
       {OC::K, OC::C, OC::M, OC::Y, OC::FL_Green, OC::Off, OC::W, OC::W},
       false,
       "K,C,M,Y,Off,Off,W,W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.map));
    EXPECT_EQ(uses_extra_output_channels(c.device, c.map), c.uses);
    EXPECT_EQ(join(strip_extra_output_channels(c.device, c.map)), c.stripped);
  }
}

TEST(OutputChannel, JsonReadingAndWriting) {
  // Not an array: the device default.
  EXPECT_EQ(join(parse_output_channel_map_json(nlohmann::json("K,C"), kSenyang)),
            "K,C,M,Y,Off,Off,W,W");
  {
    // The inner block ends this capture before the round-trip checks that follow.
    LogCapture log;
    // The skipped number takes no slot, so Spot9 lands as Off in slot 1, and slots 2 to 5 come
    // from the device default.
    const auto value = nlohmann::json::parse(R"(["K", 5, "Spot9"])");
    // K, (number skipped), Off for index 2; then the effective-map rules of the device.
    EXPECT_EQ(join(parse_output_channel_map_json(value, kHosonI3200)), "K,Off,M,Y,W,Off");
    // The skipped number logs nothing. The index in the warning below is the position in the JSON
    // array, 2, and not the slot that the value ends up in.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(
        log.contains("JobSettings: unknown output_channel_map[2] token 'Spot9'; using Off."));
  }
  const OutputChannelMap full = full_output_channel_map(kByhx);
  const nlohmann::json array = output_channel_map_to_json(full);
  EXPECT_EQ(array.dump(), R"(["Y","M","C","K","Spot1","Spot2","Spot3","Spot4","W","W"])");
  // Reading back applies the effective-map rules again, so this also shows that those rules leave
  // a full map unchanged.
  EXPECT_EQ(parse_output_channel_map_json(array, kByhx), full);
  // A default-constructed nlohmann::json is null, so an empty map has to be written explicitly as
  // an array.
  EXPECT_EQ(output_channel_map_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace ryn
