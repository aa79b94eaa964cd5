#include "directprint/config/config_read.h"

#include <gtest/gtest.h>

#include "directprint/support/synthetic_printer.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

DirectPrintConfigWrite contract(std::uint32_t header_bytes, std::vector<DirectPrintHeaderPatch> patches = {}) {
  DirectPrintConfigWrite c;
  c.write_blob_header_bytes = header_bytes;
  c.xtfx_root_algorithm = "printexp-qdatastream-firmware-tree-v1";
  c.header_patches = std::move(patches);
  return c;
}

TEST(XtfxTreeRoot, SmallHeaderExampleGivesPatchedHeaderAndTree) {
  cfg::BlobWriter w;
  w.add("header", {0x10, 0x11, 0x12, 0x13});
  w.add("bsfx", cfg::Bytes(96, 0xEE));
  w.add("root", cfg::xtfx_tree_root("R", "S", "T"));
  w.add(cfg::xpv_node_bytes(cfg::xpv_u8("F", 1, 5)));
  const cfg::Bytes& blob = w.bytes();
  ConfigReadReply reply;
  reply.read_blob = blob;
  const DirectPrintConfigWrite c = contract(4, {DirectPrintHeaderPatch{0, 0x7F}});
  EXPECT_EQ(locate_xtfx_tree_root(c, blob, 4).value, 100u);
  const auto object = build_xtfx_object(c, reply);
  ASSERT_TRUE(object.ok()) << object.error;
  cfg::Bytes expected = {0x7F, 0x11, 0x12, 0x13};
  expected.insert(expected.end(), blob.begin() + 100, blob.end());
  EXPECT_EQ(*object.value, expected);
  EXPECT_EQ(blob[0], 0x10) << "the read blob stays unpatched";

  EXPECT_EQ(build_xtfx_object(contract(4, {DirectPrintHeaderPatch{4, 1}}), reply).error,
            "Direct Print XTFX serializer header patch is outside the current header.");
}

TEST(XtfxTreeRoot, ScanRules) {
  const cfg::Bytes root = cfg::xtfx_tree_root("R", "S", "T");
  auto with = [](std::initializer_list<cfg::Bytes> parts) {
    cfg::Bytes out;
    for (const cfg::Bytes& p : parts) cfg::append(out, p);
    return out;
  };
  // A root at exactly H is found; one inside the header is never taken.
  EXPECT_EQ(locate_xtfx_tree_root(contract(4), with({cfg::Bytes(4, 1), root}), 4).value, 4u);
  EXPECT_EQ(locate_xtfx_tree_root(contract(root.size()), with({root, cfg::Bytes(3, 0), root}), root.size()).value,
            root.size() + 3);
  // A third string running past the end: no tree.
  cfg::Bytes cut = root;
  cut.pop_back();
  const std::string none = "The Direct Print configuration contains no structurally valid PrintExp firmware-parameter tree.";
  EXPECT_EQ(locate_xtfx_tree_root(contract(0), cut, 0).error, none);
  // Strings of 0 or 256 bytes are skipped and the scan goes on.
  cfg::Bytes empty_first = cfg::xtfx_tree_root("", "S", "T");
  cfg::Bytes long_second = cfg::xtfx_tree_root("R", std::string(256, 'x'), "T");
  EXPECT_EQ(locate_xtfx_tree_root(contract(0), with({empty_first, long_second, root}), 0).value,
            empty_first.size() + long_second.size());
  EXPECT_EQ(locate_xtfx_tree_root(contract(0), with({empty_first, long_second}), 0).error, none);

  DirectPrintConfigWrite other = contract(0);
  other.xtfx_root_algorithm = "printexp-qdatastream-firmware-tree-v2";
  EXPECT_EQ(locate_xtfx_tree_root(other, root, 0).error,
            "The Direct Print profile selects an unsupported structural XTFX root parser.");
  EXPECT_EQ(locate_xtfx_tree_root(contract(100), root, 100).error,
            "The Direct Print configuration has an invalid XTFX serializer boundary.");
  ConfigReadReply short_reply;
  short_reply.read_blob = root;
  EXPECT_EQ(build_xtfx_object(contract(100), short_reply).error,
            "Current Direct Print configuration cannot supply the required serializer header.");
}

TEST(XtfxTreeRoot, StandardPrinterRootIsWhereTheBuilderWroteIt) {
  const cfg::BuiltConfiguration built = cfg::build_configuration(cfg::standard_synthetic_printer());
  EXPECT_EQ(locate_xtfx_tree_root(contract(cfg::standard::kHeaderBytes), built.blob, cfg::standard::kHeaderBytes).value,
            built.xtfx_offset);
}

}  // namespace
