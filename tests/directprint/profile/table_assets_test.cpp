#include "directprint/profile/table_assets.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directprint/profile/eclosion_engine.h"
#include "directprint/profile/service_strip.h"
#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using profile_test::kReads;

const std::string kA = "profile.eclosion_engine.strong_a_tables";
const std::filesystem::path kAssets = qelvo_test::direct_print_profile_folder() / "assets";

json strong_declaration() { return qelvo_test::synthetic_profile_json()["eclosion_engine"]["strong_a_tables"]; }

TEST(TableAssets, PinnedDigestsAreWhatCoreutilsPrints) {
  const json root = qelvo_test::synthetic_profile_json();
  const json declarations[] = {root["eclosion_engine"]["strong_a_tables"], root["service_strip"]["c2bit3stage_tables"]};
  for (const json& declaration : declarations) {
    const std::filesystem::path file = qelvo_test::direct_print_profile_folder() / declaration["relative_path"].get<std::string>();
    EXPECT_EQ(declaration["sha256"], qelvo_test::coreutils_sha256(file)) << file;
    std::uint64_t offset = 0;
    ASSERT_EQ(declaration["tables"].size(), 9u);
    for (const json& table : declaration["tables"]) {
      const std::uint64_t size = 4 * table["int32_count"].get<std::uint64_t>();
      EXPECT_EQ(table["sha256"], qelvo_test::coreutils_sha256(file, offset, size)) << table["name"];
      offset += size;
    }
    EXPECT_EQ(offset, std::filesystem::file_size(file));
  }
}

TEST(TableAssets, BothSyntheticAssetsReadAndOnlyTheirDeclarationsAreKept) {
  const json root = qelvo_test::synthetic_profile_json();
  const DirectPrintTableAsset strong = parse_table_asset(root["eclosion_engine"]["strong_a_tables"], kA,
                                                         qelvo_test::synthetic_profile_path());
  EXPECT_EQ(strong.relative_path, "assets/strong_a_tables.bin");
  ASSERT_EQ(strong.tables.size(), 9u);
  const char* names[] = {"init_a", "init_b", "short_adjust", "short_run", "split_100", "high_a", "high_b", "low_a", "low_b"};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(strong.tables[i].name, names[i]);
  const DirectPrintTableAsset c2 = parse_table_asset(root["service_strip"]["c2bit3stage_tables"],
                                                     "profile.service_strip.c2bit3stage_tables",
                                                     qelvo_test::synthetic_profile_path());
  EXPECT_EQ(c2.tables[8].name, "low_side");
}

// A profile folder of its own, for assets at other places and with other bytes.
class TableAsset : public ::testing::Test {
 protected:
  TableAsset() {
    bytes_ = qelvo_test::read_all(kAssets / "strong_a_tables.bin");
    write("assets/strong_a_tables.bin", bytes_);
    write("strong.bin", bytes_);
  }
  void write(const std::string& relative, const std::string& bytes) {
    const std::filesystem::path file = dir_.path() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string outcome(const json& declaration) {
    return qelvo_test::error_of([&] { parse_table_asset(declaration, kA, dir_.path() / "p.json"); }, kReads);
  }
  qelvo_test::TempDir dir_{"table_asset"};
  std::string bytes_;
};

struct AssetCase {
  const char* label;
  const char* patch;  // on the declaration
  std::string expected;
};

class TableAssetDeclaration : public TableAsset, public ::testing::WithParamInterface<AssetCase> {};

TEST_P(TableAssetDeclaration, PatchedDeclaration) {
  EXPECT_EQ(outcome(strong_declaration().patch(json::parse(GetParam().patch))), GetParam().expected);
}

#define PATH_IS(text) R"([{"op": "replace", "path": "/relative_path", "value": ")" text R"("}])"

INSTANTIATE_TEST_SUITE_P(
    Table, TableAssetDeclaration,
    ::testing::Values(
        AssetCase{"fixture", "[]", kReads},
        AssetCase{"up_and_down", PATH_IS("tables/../strong.bin"), kReads},
        AssetCase{"parent", PATH_IS("../strong.bin"), kA + ".relative_path: must stay inside the profile directory"},
        AssetCase{"two_up", PATH_IS("tables/../../strong.bin"), kA + ".relative_path: must stay inside the profile directory"},
        AssetCase{"two_up_backslash", PATH_IS("tables\\\\..\\\\..\\\\strong.bin"),
                  kA + ".relative_path: must stay inside the profile directory"},
        AssetCase{"root", PATH_IS("/strong.bin"), kA + ".relative_path: must be a non-empty relative path"},
        AssetCase{"root_backslash", PATH_IS("\\\\strong.bin"), kA + ".relative_path: must be a non-empty relative path"},
        AssetCase{"drive", PATH_IS("C:strong.bin"), kA + ".relative_path: must be a non-empty relative path"},
        AssetCase{"drive_root", PATH_IS("C:/strong.bin"), kA + ".relative_path: must be a non-empty relative path"},
        AssetCase{"empty", PATH_IS(""), kA + ".relative_path: must not be empty"},
        AssetCase{"format_other", R"([{"op": "replace", "path": "/format", "value": "big-endian-int32-concat-v1"}])",
                  kA + ".format: unsupported Direct Print table asset format"},
        AssetCase{"file_digest_upper",
                  R"([{"op": "replace", "path": "/sha256", "value": "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"}])",
                  kA + ".sha256: expected lowercase SHA-256"},
        AssetCase{"table_digest_upper",
                  R"([{"op": "replace", "path": "/tables/2/sha256", "value": "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"}])",
                  kA + ".tables[2].sha256: expected lowercase SHA-256"},
        AssetCase{"tables_empty", R"([{"op": "replace", "path": "/tables", "value": []}])", kA + ".tables: expected non-empty array"},
        AssetCase{"table_name_twice", R"([{"op": "replace", "path": "/tables/4/name", "value": "init_b"}])",
                  kA + ".tables[4].name: duplicate table name"},
        AssetCase{"count_zero", R"([{"op": "replace", "path": "/tables/0/int32_count", "value": 0}])",
                  kA + ".tables[0].int32_count: integer is out of range"},
        AssetCase{"table_digest_wrong",
                  R"([{"op": "replace", "path": "/tables/5/sha256", "value": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}])",
                  kA + ".tables[5].sha256: table SHA-256 mismatch"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TableAsset, UpAndDownIsKeptInNormalForm) {
  json declaration = strong_declaration();
  declaration["relative_path"] = "tables/../strong.bin";
  EXPECT_EQ(parse_table_asset(declaration, kA, dir_.path() / "p.json").relative_path, "strong.bin");
}

TEST_F(TableAsset, FileChecksRunSizeThenWholeDigestThenTables) {
  // One byte longer: the size is refused even though the whole digest is wrong as well.
  write("assets/strong_a_tables.bin", bytes_ + '\0');
  EXPECT_EQ(outcome(strong_declaration()), kA + ".relative_path: asset byte size does not match table declarations");
  // The right size with other content: the whole digest is refused before any table digest.
  std::string changed = bytes_;
  changed[changed.size() - 1] ^= 0x01;
  write("assets/strong_a_tables.bin", changed);
  EXPECT_EQ(outcome(strong_declaration()), kA + ".sha256: asset SHA-256 mismatch");
  std::filesystem::remove(dir_.path() / "assets/strong_a_tables.bin");
  EXPECT_EQ(outcome(strong_declaration()),
            kA + ".relative_path: asset cannot be opened: " + (dir_.path() / "assets/strong_a_tables.bin").string());
}

}  // namespace
