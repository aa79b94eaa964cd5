// Pruning of the managed import cache: which "zip_" folders go for which keys, temporary
// folders by age, stale staging folders, and roots that must not be pruned.
#include "input/import/import_cache_prune.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "input/import/import_cache.h"
#include "test_util.h"
#include "zip_test_support.h"

namespace {

namespace fs = std::filesystem;

// Builds one folder of the cache, with a file inside a subfolder so that pruning has to remove a
// whole tree. Sealed folders get the exact ready marker.
void make_folder(const fs::path& root, const std::string& name, bool ready,
                 std::int64_t age_seconds = 0) {
  const fs::path folder = root / name;
  fs::create_directories(folder / "sub");
  qelvo_test::write_text_file(folder / "sub" / "a.png", "x");
  if (ready) qelvo_test::write_text_file(folder / ".ready", ryn::kManagedZipReadyMarker);
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds);
  // The time is set last, because creating entries in a folder moves its modification time and
  // would make an aged folder young again.
  fs::last_write_time(folder, when);
}

// Directory iteration has no fixed order, so the names are sorted to compare them with a list.
std::vector<std::string> remaining(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ImportCachePrune, KeysNameFoldersExactlyOrBySignaturePrefix) {
  // The first key has no signature, so it yields an exact name and also a prefix for the same
  // source with any signature. The second carries its signature and yields the exact name alone.
  // The empty key yields nothing, rather than a name that could match by accident.
  const std::set<std::string> keys = {"C:\\hot\\a.zip|100|55", "C:\\hot\\b.zip|1|2|sig:ff", ""};
  EXPECT_EQ(ryn::managed_folder_names_for_keys(keys),
            (std::set<std::string>{"zip_C__hot_a_zip_100_55", "zip_C__hot_b_zip_1_2_sig_ff"}));
  EXPECT_EQ(ryn::managed_signature_prefixes(keys),
            (std::set<std::string>{"zip_C__hot_a_zip_100_55_sig_"}));
  const auto names = ryn::managed_folder_names_for_keys(keys);
  const auto prefixes = ryn::managed_signature_prefixes(keys);
  EXPECT_TRUE(ryn::managed_folder_matches("zip_C__hot_a_zip_100_55", names, prefixes));
  EXPECT_TRUE(ryn::managed_folder_matches("zip_C__hot_a_zip_100_55_sig_3f2a", names, prefixes));
  // The bare prefix is no match: at least one character of a signature has to follow it.
  EXPECT_FALSE(ryn::managed_folder_matches("zip_C__hot_a_zip_100_55_sig_", names, prefixes));
  EXPECT_FALSE(ryn::managed_folder_matches("zip_C__hot_b_zip_1_2_sig_fe", names, prefixes));

  // The record without a path is dropped, a negative number keeps its sign, and the signature part
  // is added when there is one.
  const std::vector<ryn::ManagedImportSourceRecord> records = {
      {"/hot/a.zip", 10, 20, ""}, {"", 1, 2, "x"}, {"/hot/b.zip", 3, -4, "ab"}};
  EXPECT_EQ(ryn::processed_source_keys(records),
            (std::set<std::string>{"/hot/a.zip|10|20", "/hot/b.zip|3|-4|sig:ab"}));
}

TEST(ImportCachePrune, RemovesWhatNoKeyKeeps) {
  qelvo_test::TempDir dir;
  const fs::path root = dir.path() / "managed_imports";
  fs::create_directories(root);
  make_folder(root, "zip_C__hot_a_zip_100_55", true);           // removed key
  make_folder(root, "zip_C__hot_a_zip_100_55_sig_3f2a", true);  // same source, any signature
  make_folder(root, "zip_kept", true);                          // keep wins over removed
  make_folder(root, "zip_processed", true);
  make_folder(root, "zip_unsealed", false);   // never became ready
  make_folder(root, "zip_unnamed", true);     // ready, named by nobody: stays
  make_folder(root, "zip_x_tmp", true, 120);  // a temporary folder only
  make_folder(root, "young_tmp", false, 0);
  make_folder(root, ".qelvo-zip-stage.1.2.0", false, 2 * 86400);   // left by a killed run
  make_folder(root, ".qelvo-zip-stage.3.4.0", false, 3600);        // may still be running
  make_folder(root, ".qelvo-zip-backup.5.6.0", false, 9 * 86400);  // may hold the only copy
  make_folder(root, "other", false, 9 * 86400);
  qelvo_test::write_text_file(root / "zip_file_not_folder", "");

  ryn::ManagedImportPruneRequest request;
  // Requests hold plain keys, which the pruning turns into folder names: "kept" stands for
  // zip_kept. It is listed as removed too, so the result shows which side wins.
  request.keep_keys = {"kept"};
  request.removed_keys = {"C:\\hot\\a.zip|100|55", "kept"};
  request.processed_keys = {"processed"};
  const ryn::ManagedImportPruneResult result = ryn::prune_managed_imports(root.string(), request);
  // The four are the two folders of a.zip, zip_processed and zip_unsealed.
  EXPECT_EQ(result.removed_archive_dirs, 4);
  EXPECT_EQ(result.kept_active_dirs, 1);
  // One is zip_x_tmp, two minutes old, the other the staging folder left for two days.
  EXPECT_EQ(result.removed_tmp_dirs, 2);
  EXPECT_EQ(result.removed_paths.size(), 6u);
  EXPECT_EQ(remaining(root), (std::vector<std::string>{
                                 ".qelvo-zip-backup.5.6.0", ".qelvo-zip-stage.3.4.0", "other",
                                 "young_tmp", "zip_file_not_folder", "zip_kept", "zip_unnamed"}));

  // A negative minimum age removes every temporary folder whose time can be read.
  request.min_tmp_age_seconds = -5;
  const ryn::ManagedImportPruneResult second = ryn::prune_managed_imports(root.string(), request);
  // Only young_tmp is counted. The staging folder of one hour stays, so the minimum age in the
  // request does not govern staging folders.
  EXPECT_EQ(second.removed_tmp_dirs, 1);
  EXPECT_FALSE(fs::exists(root / "young_tmp"));
}

TEST(ImportCachePrune, RootsThatAreNotPruned) {
  qelvo_test::TempDir dir;
  const fs::path real = dir.path() / "real";
  fs::create_directories(real);
  // An unsealed folder would be removed under an ordinary root, so its survival shows that the
  // link was not followed.
  make_folder(real, "zip_unsealed", false);
  fs::create_directory_symlink(real, dir.path() / "link");
  for (const std::string& root :
       {std::string(), (dir.path() / "link").string(), (dir.path() / "missing").string()}) {
    const ryn::ManagedImportPruneResult r = ryn::prune_managed_imports(root, {});
    EXPECT_EQ(r.removed_archive_dirs + r.removed_tmp_dirs + r.kept_active_dirs, 0) << root;
  }
  EXPECT_TRUE(fs::exists(real / "zip_unsealed"));
}

}  // namespace
