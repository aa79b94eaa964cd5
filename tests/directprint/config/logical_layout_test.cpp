/*
 * Serializes variations of a synthetic printer and runs the logical-layout search and the
 * process-mode reader on the resulting blob. The search is given no offset, so the tests cover how
 * it finds a catalog, refuses two candidates, and describes what it met when the selector is
 * absent. Expected offsets come from the spans that the builder records while writing, which ties
 * each parsed position to the written bytes. The error tests fix both which failure is reported
 * and the numbers in its text. The last test calls the boundary check directly with end offsets
 * that are right, slightly off, or at a misleading header.
 */
#include "directprint/config/logical_layout.h"

#include <functional>

#include <gtest/gtest.h>

#include "directprint/support/synthetic_printer.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

// Here the edit is called without a test for emptiness, so callers that want the standard printer
// pass a lambda that does nothing.
cfg::BuiltConfiguration build_with(const std::function<void(cfg::PrinterDescription&)>& edit) {
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  edit(d);
  return cfg::build_configuration(d);
}

TEST(LogicalLayout, StandardPrinterBindings) {
  const cfg::BuiltConfiguration built = build_with([](cfg::PrinterDescription&) {});
  const auto r = read_process_mode_bindings(built.blob, 1, 0);
  ASSERT_TRUE(r.ok()) << r.error;
  const ProcessModeBindings& m = *r.value;
  EXPECT_EQ(m.requested_x_dpi, 720);
  EXPECT_EQ(m.field_1_value, 1800);
  EXPECT_EQ(m.c_ins_count, 5);
  EXPECT_EQ(m.y_ins_count, 1);
  EXPECT_EQ(m.x_ins_count, 1);
  EXPECT_EQ(m.base_x_ins_count, 1);
  ASSERT_EQ(m.bindings.size(), 16u);
  // Bindings follow group order. Groups 0 and 1 take entries 0 to 3, so entry 5 = 2 x 2 + 1 is the
  // second one of group 2.
  const LogicalBinding& m1 = m.bindings[5];  // group M, second channel
  EXPECT_EQ(m1.physical_head, 0);
  EXPECT_EQ(m1.channel, 5);
  EXPECT_EQ(m1.x_ins, 0);
  EXPECT_EQ(m1.c_ins, 2);
  EXPECT_EQ(m1.group_index, 2);
  EXPECT_EQ(m1.group_binding_count, 2);
  EXPECT_EQ(m1.channel_binding_count, 1);
  // The last entry, 8 + 7. Head 1 is bound through one logical channel that lists its eight
  // physical channels, hence 8 for both counts below.
  const LogicalBinding& w = m.bindings[15];
  EXPECT_EQ(w.physical_head, 1);
  EXPECT_EQ(w.channel, 7);
  EXPECT_EQ(w.eclosion_ins, 1);
  EXPECT_EQ(w.group_binding_count, 8);
  EXPECT_EQ(w.channel_binding_count, 8);

  const auto selection = select_logical_layout(built.blob, 1);
  ASSERT_TRUE(selection.ok()) << selection.error;
  EXPECT_EQ(selection.value->selected_index, 0u);
  // The layout ends exactly where the resolution section begins, so the parser has consumed the
  // catalog without a gap or an overrun.
  EXPECT_EQ(selection.value->layouts[0].end_offset, built.spans.at("resolution[0].header").offset);
}

TEST(LogicalLayout, Failures) {
  struct Case {
    const char* what;
    std::function<void(cfg::PrinterDescription&)> edit;
    std::int32_t selector;
    std::int32_t mode;
    std::string error;
  };
  // In the second case the layout has one mode, so 0 is the sole valid index and 1 is the first
  // one outside. The third repeats channel 1 within a single logical channel, which is refused
  // even though both entries name the same target.
  const std::vector<Case> cases = {
      {"YIns count 0", [](cfg::PrinterDescription& d) { d.logical_catalog[0].modes[0].y_ins_count = 0; }, 1, 0,
       "The selected BSFX logical process mode has invalid live integration geometry."},
      {"selector equal to the mode count", [](cfg::PrinterDescription&) {}, 1, 1,
       "The live PrintExp DataProcMode selector is outside the active logical layout."},
      {"bound channel listing one channel twice",
       [](cfg::PrinterDescription& d) { d.logical_catalog[0].modes[0].groups[4].channels[0].channels = {0, 1, 1}; }, 1, 0,
       "A selected BSFX logical channel has invalid DataMgr binding geometry."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const cfg::BuiltConfiguration built = build_with(cases[i].edit);
    EXPECT_EQ(read_process_mode_bindings(built.blob, cases[i].selector, cases[i].mode).error, cases[i].error)
        << cases[i].what;
  }
  // Two copies of the catalog at different offsets.
  const cfg::BuiltConfiguration one = build_with([](cfg::PrinterDescription&) {});
  const cfg::Span first = one.spans.at("logical_layout[0].header");
  const std::uint64_t end = one.spans.at("resolution[0].header").offset;
  cfg::Bytes twice = one.blob;
  // The bytes from the first layout header up to the resolution section are appended after the
  // complete blob, so the same catalog can be found in two places. Identical content does not
  // settle the choice: the search refuses instead of taking the first.
  twice.insert(twice.end(), one.blob.begin() + first.offset, one.blob.begin() + end);
  EXPECT_EQ(select_logical_layout(twice, 1).error, "The selected BSFX logical-layout catalog is ambiguous.");
}

TEST(LogicalLayout, KindOneRootWithoutSubObjects) {
  const cfg::BuiltConfiguration built = build_with([](cfg::PrinterDescription& d) { d.logical_catalog[0].kind = 1; });
  const auto selection = select_logical_layout(built.blob, 1);
  ASSERT_TRUE(selection.ok()) << selection.error;
  // The 7 in the sum below is 4 + 2 + 1, with one byte for the name length. The second comparison
  // checks the same offset against the one the builder recorded.
  const LogicalLayout& l = selection.value->layouts[0];
  // Root envelope: 4 zero bytes, 2 bytes, the name length and name; the field list 8 bytes later.
  EXPECT_EQ(l.root_fields.start_offset, l.body_offset + 7 + l.name.size() + 8);
  EXPECT_EQ(l.root_fields.start_offset, built.spans.at("logical_layout[0].root").offset);
}

TEST(LogicalLayout, AbsentSelectorReportsWhatWasSeen) {
  const cfg::BuiltConfiguration built = build_with([](cfg::PrinterDescription&) {});
  const std::string error = select_logical_layout(built.blob, 9).error;
  // rfind with position 0 tests for a prefix. The number after catalog_candidates is left open,
  // because it depends on how many places in the blob look like a catalog.
  EXPECT_EQ(error.rfind("The live logical-layout selector ID 9 is absent from the BSFX DataMgr graph (available=1, "
                        "catalog_candidates=",
                        0),
            0u)
      << error;
}

// A catalog that fails at its third layout and a later one that fails at its first: the deeper
// failure is the one reported.
TEST(LogicalLayout, AbsentSelectorReportsTheDeepestFailure) {
  const std::string third_layout_error = "The BSFX logical layout has an invalid process-mode object.";
  const cfg::BuiltConfiguration built = build_with([](cfg::PrinterDescription& d) {
    // The catalog now holds layouts 1, 2 and 3. Selector 1 names the first of them, which parses,
    // but a catalog that fails further on is not used at all, so the selector counts as absent.
    for (std::uint16_t id : {2, 3}) {
      d.logical_catalog.push_back(d.logical_catalog[0]);
      d.logical_catalog.back().object_id = id;
    }
    // Leaving out the last field breaks the mode of the third layout, so two layouts have been
    // parsed when the failure occurs. This is the parsed_layouts=2 expected below.
    auto fields = cfg::process_mode_fields(d.logical_catalog[2].modes[0]);
    fields.pop_back();  // field 6
    d.field_list_overrides["logical_layout[2].mode[0].fields"] = fields;
    // A one-layout catalog whose layout has no process modes.
    cfg::Bytes bad = cfg::object_header(1, 5, "Bad", 0);
    cfg::append(bad, cfg::field_list({cfg::u16_field(0, 0), cfg::u16_field(1, 1)}));
    cfg::put_u32le(bad, 0);
    // This section fails with no layout parsed. If the search simply kept the latest failure, its
    // text would replace the deeper one.
    d.raw_bsfx_sections.push_back(cfg::RawSection{"bad_catalog", bad, ""});
  });
  const std::string error = select_logical_layout(built.blob, 1).error;
  const std::string tail = ", parsed_layouts=2, last_error=" + third_layout_error + ").";
  // The sizes are unsigned, so a shorter error would wrap the start position below and make substr
  // throw. The assertion ends the test with the text instead.
  ASSERT_GE(error.size(), tail.size()) << error;
  EXPECT_EQ(error.substr(error.size() - tail.size()), tail) << error;
  EXPECT_EQ(error.find("large_catalog_error"), std::string::npos) << error;
}

// A failing 20-layout catalog whose first layout has identifier 0 is described when that layout's
// name holds a letter, and not when the name is digits only.
TEST(LogicalLayout, LargeCatalogDiagnostic) {
  const std::string layout_error = "The BSFX logical layout has an invalid process-mode object.";
  for (const std::string name : {"Main0", "0000"}) {
    const cfg::BuiltConfiguration built = build_with([&](cfg::PrinterDescription& d) {
      // The copy has to be taken before clear() destroys the original element.
      const cfg::LogicalLayoutDesc base = d.logical_catalog[0];
      d.logical_catalog.clear();
      for (std::uint16_t id = 0; id < 20; ++id) {
        d.logical_catalog.push_back(base);
        d.logical_catalog.back().object_id = id;
        d.logical_catalog.back().name = id == 0 ? name : "L" + std::to_string(id);
      }
      auto fields = cfg::process_mode_fields(base.modes[0]);
      fields.pop_back();
      // The break is in the second layout, so one layout is parsed before the failure, at index 1.
      // The expected texts below contain both numbers.
      d.field_list_overrides["logical_layout[1].mode[0].fields"] = fields;
    });
    const std::string error = select_logical_layout(built.blob, 0).error;
    // start is the offset of the catalog's first header and cursor that of the layout being read
    // when the failure occurred.
    const std::string diagnostic = ", large_catalog_error=start=" +
                                   std::to_string(built.spans.at("logical_layout[0].header").offset) +
                                   ", count=20, name=" + name + ", index=1, cursor=" +
                                   std::to_string(built.spans.at("logical_layout[1].header").offset) +
                                   ", error=" + layout_error + ").";
    // The size is tested first because substr would throw on a start position wrapped below zero.
    // The result is kept as a bool since one of the two names must not produce the text.
    const bool described = error.size() >= diagnostic.size() && error.substr(error.size() - diagnostic.size()) == diagnostic;
    EXPECT_EQ(described, name == "Main0") << error;
    // The general part of the message appears for both names, so the digits-only name loses the
    // extra description and not the error itself.
    EXPECT_NE(error.find(", parsed_layouts=1, last_error=" + layout_error), std::string::npos) << error;
  }
}

// The groups of a mode must end where the next mode's header is, and the last mode's where the
// layout ends.
TEST(LogicalLayout, ModeBoundaries) {
  const cfg::BuiltConfiguration built = build_with([](cfg::PrinterDescription& d) {
    d.logical_catalog[0].modes.push_back(d.logical_catalog[0].modes[0]);
    d.logical_catalog[0].modes[1].object_id = 1;
  });
  const auto selection = select_logical_layout(built.blob, 1);
  ASSERT_TRUE(selection.ok()) << selection.error;
  const LogicalLayout& layout = selection.value->layouts[0];
  ASSERT_EQ(layout.modes.size(), 2u);
  // Both modes must be readable, since mode 0 ends at another header and mode 1 at the end of the
  // layout, and these take different branches of the check.
  for (std::int32_t mode : {0, 1}) EXPECT_TRUE(read_process_mode_bindings(built.blob, 1, mode).ok()) << mode;

  const std::uint64_t next_header = built.spans.at("logical_layout[0].mode[1].header").offset;
  // The error texts give the start of the next mode's fields as the expected place, not its
  // header. The check reads a header at the group end and compares where it leads.
  const std::uint64_t next_fields = built.spans.at("logical_layout[0].mode[1].fields").offset;
  EXPECT_EQ(check_process_mode_end(built.blob, layout, 0, next_header), std::nullopt);
  // One byte further on no header can be read, which the text shows as metadata_next_mode=absent.
  EXPECT_EQ(check_process_mode_end(built.blob, layout, 0, next_header + 1),
            "The selected BSFX logical process mode does not end at the next serialized mode boundary (group_end=" +
                std::to_string(next_header + 1) + ", expected_next_mode=" + std::to_string(next_fields) +
                ", metadata_next_mode=absent).");
  // A later-element header that reads but leads elsewhere: the second group of the next mode.
  const std::uint64_t group_header = built.spans.at("logical_layout[0].mode[1].group[1].header").offset;
  const std::uint64_t group_body = built.spans.at("logical_layout[0].mode[1].group[1].zero").offset;
  // Here a header does read, but it leads to the body of a group and not to the next mode's
  // fields. The mismatch is refused, and the text gives both offsets.
  EXPECT_EQ(check_process_mode_end(built.blob, layout, 0, group_header),
            "The selected BSFX logical process mode does not end at the next serialized mode boundary (group_end=" +
                std::to_string(group_header) + ", expected_next_mode=" + std::to_string(next_fields) +
                ", metadata_next_mode=" + std::to_string(group_body) + ").");
  // Mode 1 is the last, so there is no next header to read and the end must equal the layout's end
  // offset. One byte less gives the other message, which carries no offsets.
  EXPECT_EQ(check_process_mode_end(built.blob, layout, 1, layout.end_offset), std::nullopt);
  EXPECT_EQ(check_process_mode_end(built.blob, layout, 1, layout.end_offset - 1),
            "The selected BSFX logical process mode does not end at its declared graph boundary.");
}

}  // namespace
