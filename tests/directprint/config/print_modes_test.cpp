/*
 * Checks the choice of the live print mode and the reading of the named DPI and speed-mode lists
 * from a serialized configuration. A resolution list holds resolutions, these hold modes, and the
 * caller's selector array picks one mode per resolution by position. Most failure cases edit the
 * printer description before it is serialized; the others change or duplicate bytes in the
 * finished blob, using the recorded spans to find them, because the fault lies in the bytes
 * themselves. Messages are matched exactly except where the text goes on with details of the
 * objects found.
 */
#include "directprint/config/print_modes.h"

#include <functional>

#include <gtest/gtest.h>

#include "directprint/support/synthetic_printer.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

// Returns the bytes alone and drops the spans, so a test that has to locate an object in the blob
// calls build_configuration itself.
cfg::Bytes blob_with(const std::function<void(cfg::PrinterDescription&)>& edit) {
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  edit(d);
  return cfg::build_configuration(d).blob;
}

// Entry i is the index of the chosen mode within resolution i. Entries beyond the last resolution
// do no harm: the standard printer needs just the first.
const std::vector<int> kSelectors = {0, 0, 0, 0};

TEST(PrintModes, StandardPrinter) {
  const cfg::Bytes blob = blob_with([](cfg::PrinterDescription&) {});
  // The pair 0, 0 means that no particular DPI is required; the reader then settles on the only
  // usable resolution, which is the same 720 x 1800.
  for (auto [x, y] : {std::pair{720, 1800}, std::pair{0, 0}}) {
    const auto r = select_live_print_mode(blob, 1, x, y, kSelectors);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value->pass_count, 6);
    EXPECT_EQ(r.value->data_proc_mode_selector, 0);
    EXPECT_EQ(r.value->print_mode_index, 0);
    EXPECT_EQ(r.value->x_dpi, 720);
    EXPECT_EQ(r.value->y_dpi, 1800);
  }
  const auto named = read_named_resolution_dpi_list(blob);
  ASSERT_TRUE(named.ok()) << named.error;
  ASSERT_EQ(named.value->size(), 2u);
  EXPECT_EQ((*named.value)[0].name, "720DPI");
  EXPECT_EQ((*named.value)[1].dpi, 1800);
  EXPECT_EQ((*named.value)[1].internal_mode, 1);
  EXPECT_EQ(count_live_speed_modes(blob).value, 3);
}

TEST(PrintModes, SelectionFailures) {
  const cfg::Bytes standard = blob_with([](cfg::PrinterDescription&) {});
  // One positive axis and one zero is neither a full request nor the "no requirement" form, so it
  // is refused before any resolution is matched.
  EXPECT_EQ(select_live_print_mode(standard, 1, 720, 0, kSelectors).error,
            "The requested PrintExp resolution must provide both positive DPI axes.");
  EXPECT_EQ(select_live_print_mode(standard, 1, 720, 1200, kSelectors).error,
            "The live PrintExp print-mode graph has no exact required DPI family.");
  EXPECT_EQ(select_live_print_mode(standard, 1, 720, 1800, {}).error,
            "The live PrintExp print-mode selector array does not cover the required DPI family.");
  // The only mode of the resolution has index 0, so selector 1 is out of range. An empty array,
  // tested above, is a separate failure with its own text.
  EXPECT_EQ(select_live_print_mode(standard, 1, 0, 0, {1}).error,
            "The live PrintExp print-mode selector is outside the required DPI family.");
  const cfg::Bytes unsupported =
      blob_with([](cfg::PrinterDescription& d) { d.resolutions[0].modes[0].layout_map = std::vector<std::uint8_t>{255}; });
  EXPECT_EQ(select_live_print_mode(unsupported, 1, 0, 0, kSelectors).error,
            "The selected live PrintExp print mode does not support the active logical layout.");
  // Two resolutions of one list, both usable: the first is taken.
  const cfg::Bytes two = blob_with([](cfg::PrinterDescription& d) {
    // The added resolution follows the standard one in the same list, so a pass count of 6 shows
    // that list order decides.
    d.resolutions.push_back(cfg::ResolutionDesc{360, 900, {cfg::PrintModeDesc{4, std::vector<std::uint8_t>{0}}}});
  });
  EXPECT_EQ(select_live_print_mode(two, 1, 0, 0, kSelectors).value->pass_count, 6);
  // The same resolution list twice: two required families, two usable lists.
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  const cfg::BuiltConfiguration built = cfg::build_configuration(d);
  const cfg::Span first = built.spans.at("resolution[0].header");
  // The named DPI list starts where the resolution list ends, so [first.offset, end) covers the
  // whole list with its header and modes.
  const std::uint64_t end = built.spans.at("named_dpi[0].header").offset;
  cfg::Bytes twice = built.blob;
  // The copy goes behind the last byte, which leaves the offsets of the existing objects valid.
  // Two lists are ambiguous even though they are identical, whereas two resolutions inside one
  // list are not.
  twice.insert(twice.end(), built.blob.begin() + first.offset, built.blob.begin() + end);
  EXPECT_EQ(select_live_print_mode(twice, 1, 720, 1800, kSelectors).error,
            "The live PrintExp print-mode graph has more than one required DPI family.");
  EXPECT_EQ(select_live_print_mode(twice, 1, 0, 0, kSelectors).error,
            "The live PrintExp print-mode graph has more than one usable resolution list.");
}

TEST(PrintModes, NamedDpiAndSpeedLists) {
  const auto zero_padded = read_named_resolution_dpi_list(
      blob_with([](cfg::PrinterDescription& d) { d.named_dpis[0].name = "0720DPI"; }));
  // rfind with position 0 is a prefix test: it returns 0 only if the text starts with this phrase.
  // The remainder describes the objects found and is left open.
  EXPECT_EQ(zero_padded.error.rfind("The live PrintExp graph has no exact named resolution-DPI list (objects=", 0), 0u)
      << zero_padded.error;
  // Copying entry 0 over entry 1 keeps the number of entries but repeats an identifier, which
  // makes the list incomplete.
  EXPECT_EQ(count_live_speed_modes(blob_with([](cfg::PrinterDescription& d) { d.speed_modes[1] = d.speed_modes[0]; })).error,
            "The live PrintExp graph has no complete speed-mode list.");
  // Control for the zero-padded name: the same kind of edit with the plain name succeeds, so it is
  // the leading zero that is refused.
  const auto plain = read_named_resolution_dpi_list(blob_with([](cfg::PrinterDescription& d) { d.named_dpis[0].name = "720DPI"; }));
  EXPECT_TRUE(plain.ok()) << plain.error;
}

// Without a required DPI and nothing usable, the text of the last failing pick is the answer.
TEST(PrintModes, LastFailingPickIsReported) {
  // Selector array {1} has one entry for two resolutions, so each of them fails for a different
  // reason and the message shows which failure was kept.
  const cfg::Bytes two = blob_with([](cfg::PrinterDescription& d) {
    d.resolutions.push_back(cfg::ResolutionDesc{360, 900, {cfg::PrintModeDesc{4, std::vector<std::uint8_t>{0}}}});
  });
  // Resolution 0: selector 1 outside its single mode; resolution 1: the array stops before it.
  EXPECT_EQ(select_live_print_mode(two, 1, 0, 0, {1}).error,
            "The live PrintExp print-mode selector array does not cover the required DPI family.");
}

TEST(PrintModes, ResolutionObjectFailures) {
  const cfg::BuiltConfiguration standard = cfg::build_configuration(cfg::standard_synthetic_printer());
  auto read = [](const cfg::BuiltConfiguration& built) {
    // The resolution reader starts from an already parsed field list, so the lambda reads that
    // list at its recorded offset first. Blob and spans come from one BuiltConfiguration and
    // therefore match.
    const auto fields = read_datamgr_field_list(built.blob, built.spans.at("resolution[0].fields").offset);
    EXPECT_TRUE(fields.has_value());
    return read_print_mode_resolution(built.blob, *fields);
  };
  const auto ok = read(standard);
  ASSERT_TRUE(ok.ok()) << ok.error;
  // The end offset must land exactly on the next object, the named DPI list, which shows that the
  // modes were consumed in full.
  EXPECT_EQ(ok.value->end_offset, standard.spans.at("named_dpi[0].header").offset);

  // Two fields numbered 9, only one of them a uint8 map.
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  // The override replaces the mode's whole field list, so the pass count in field 0 has to be
  // supplied again.
  d.field_list_overrides["resolution[0].mode[0].fields"] = {cfg::i32_field(0, 6), cfg::u8_array_field(9, {0}),
                                                           cfg::u16_field(9, 0)};
  EXPECT_EQ(read(cfg::build_configuration(d)).error, "A PrintExp print-mode object has an ambiguous logical-layout map.");

  // The mode count against the bytes left: one more than (left / 11) is refused; exactly that
  // many passes the bound and fails on the missing second mode.
  for (const bool over : {true, false}) {
    cfg::BuiltConfiguration built = standard;
    const std::uint64_t at = built.spans.at("resolution[0].mode[0].header").offset;
    // Integer division rounds down: with 115 bytes left the bound would be 10, so a count of 11 is
    // refused at once and 10 gets as far as reading the modes.
    const std::uint32_t bound = static_cast<std::uint32_t>((built.blob.size() - at) / 11);
    const std::uint32_t count = over ? bound + 1 : bound;
    // The count is stored low byte first. A count of 300, which is 0x012C, would be written as 2C
    // 01 00 00.
    for (int i = 0; i < 4; ++i) built.blob[at + i] = static_cast<std::uint8_t>(count >> (8 * i));
    EXPECT_EQ(read(built).error, over ? "A PrintExp print-mode resolution has an invalid mode count."
                                      : "A PrintExp print-mode list has invalid group metadata.")
        << count;
  }
}

TEST(PrintModes, SpeedModeIdentifiersFollowPositions) {
  cfg::BuiltConfiguration built = cfg::build_configuration(cfg::standard_synthetic_printer());
  // Identifiers 0, 2, 3 instead of 0, 1, 2.
  for (int i : {1, 2}) built.blob[built.spans.at("speed_mode[" + std::to_string(i) + "].header").offset + 4] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(count_live_speed_modes(built.blob).error, "The live PrintExp graph has no complete speed-mode list.");
}

}  // namespace
