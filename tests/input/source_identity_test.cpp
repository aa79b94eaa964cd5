/*
 * Checks, on real files in temporary directories, how a source file's identity is recorded and how
 * a later look at the same path is judged against that record. The helpers write predictable bytes
 * and pin the modification time, so size, time and content can each be varied alone. An
 * observation of the file becomes a snapshot, the file is then altered, and validate_source turns
 * the snapshot plus the file's present state into a status and a message. Writing a file moves its
 * modification time, so where time matters set_mtime has to follow the write.
 */
#include "input/base/source_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/hash.h"
#include "input/test_util.h"

namespace ryn {
namespace {

using qelvo_test::TempDir;
using qelvo_test::write_file_bytes;

// Byte i is i * 7 + (i >> 8) + salt, cut to 8 bits. The shift term makes neighbouring 256-byte
// blocks differ: byte 0 is 0, while byte 256 is 1792 + 1, which wraps to 1. Without it the data
// would repeat every 256 bytes and a read from the wrong block could go unnoticed. The pattern
// does repeat after 65536 bytes.
std::vector<std::uint8_t> numbered_bytes(std::size_t n, std::uint8_t salt = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) + salt);
  return v;
}

// Sets access and modification time alike, with zero nanoseconds. ASSERT_EQ needs a function
// returning void, and a failure leaves only this helper: the calling test runs on.
void set_mtime(const std::string& path, std::int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. After a
// failure the caller still gets whatever sig holds.
std::string signature_of(const std::string& path, std::uint64_t size) {
  std::string sig, error;
  EXPECT_TRUE(compute_content_signature(path, size, sig, &error)) << error;
  return sig;
}

TEST(SourceIdentity, ContentSignatureReadsSizeHeadAndTail) {
  TempDir dir;
  write_file_bytes(dir.file("empty"), {});
  write_file_bytes(dir.file("abc"), {'a', 'b', 'c'});
  EXPECT_EQ(signature_of(dir.file("empty"), 0), "47fe0d7eaf8e51e3");
  EXPECT_EQ(signature_of(dir.file("abc"), 3), "8df02f9b612b3e60");

  // 100000 bytes: the head 0..65535, then the tail 34464..99999 (the overlap hashed twice).
  const auto bytes = numbered_bytes(100000);
  write_file_bytes(dir.file("big"), bytes);
  std::uint64_t size = 100000;
  // The size enters the hash first, as eight bytes with the lowest first, whatever the host's byte
  // order: 100000 is 0x186A0, giving A0 86 01 and five zeros.
  std::uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(size >> (8 * i));
  std::uint64_t h = fnv1a64_update(kFnv1a64SystemBasis, le, 8);
  h = fnv1a64_update(h, bytes.data(), 65536);
  // The tail starts at 100000 - 65536 = 34464, so bytes 34464 to 65535 go into the hash a second
  // time.
  h = fnv1a64_update(h, bytes.data() + 34464, 65536);
  EXPECT_EQ(signature_of(dir.file("big"), size), format_signature_hex(h));

  // Exactly 64 KiB is read once.
  write_file_bytes(dir.file("edge"), numbered_bytes(65536));
  size = 65536;
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(size >> (8 * i));
  h = fnv1a64_update(kFnv1a64SystemBasis, le, 8);
  const auto edge = numbered_bytes(65536);
  // Only one update follows the size here. Hashing a tail as well at exactly 65536 bytes would
  // give a different signature.
  h = fnv1a64_update(h, edge.data(), edge.size());
  EXPECT_EQ(signature_of(dir.file("edge"), size), format_signature_hex(h));

  // The size given decides what is read: a shorter file just contributes fewer bytes.
  EXPECT_NE(signature_of(dir.file("abc"), 10), signature_of(dir.file("abc"), 3));

  // The middle of a large file is never read.
  auto middle = numbered_bytes(300000);
  write_file_bytes(dir.file("m"), middle);
  const std::string before = signature_of(dir.file("m"), middle.size());
  // For 300000 bytes the head ends at 65535 and the tail starts at 234464, so byte 150000 lies in
  // neither.
  middle[150000] ^= 0xFF;
  write_file_bytes(dir.file("m"), middle);
  EXPECT_EQ(signature_of(dir.file("m"), middle.size()), before);

  // The old text in sig shows that a failed call clears the output instead of leaving an earlier
  // signature behind.
  std::string sig = "stale", error;
  EXPECT_FALSE(compute_content_signature(dir.file("nope"), 1, sig, &error));
  EXPECT_EQ(sig, "");
  EXPECT_EQ(error, "Cannot open file for content signature.");
}

TEST(SourceIdentity, ProbeSourceAndNormalisation) {
  TempDir dir;
  write_file_bytes(dir.file("abc"), {'a', 'b', 'c'});
  std::string sig, error;
  EXPECT_TRUE(probe_source(dir.file("abc"), sig, &error));
  EXPECT_EQ(sig, "8df02f9b612b3e60");
  EXPECT_FALSE(probe_source("", sig, &error));
  EXPECT_EQ(error, "Source path is empty.");
  EXPECT_FALSE(probe_source(dir.file("gone"), sig, &error));
  EXPECT_EQ(error, "Source path does not exist.");
  // Here a regular file stands where a directory is needed, which the system reports differently
  // from a missing name, yet the message is the same.
  EXPECT_FALSE(probe_source(dir.file("abc") + "/below", sig, &error));
  EXPECT_EQ(error, "Source path does not exist.");

  const std::string cwd = std::filesystem::current_path().string();
  // Relative paths are anchored at the working directory, and "b/.." cancels out in the text
  // alone, so none of these names has to exist. An empty path stays empty and does not become the
  // working directory.
  EXPECT_EQ(normalize_source_path("a/./b/../c.png"), cwd + "/a/c.png");
  EXPECT_EQ(normalize_source_path("/x//y/./z/../f.tif"), "/x/y/f.tif");
  EXPECT_EQ(normalize_source_path(""), "");
  // Links are not resolved.
  std::filesystem::create_symlink(dir.file("abc"), dir.file("link.png"));
  EXPECT_EQ(normalize_source_path(dir.file("link.png")), dir.file("link.png"));

  // The signature part is added only when there is a signature. A negative time is printed as
  // given, and a '|' inside the path is not escaped.
  EXPECT_EQ(source_fingerprint_text("/a/b.png", 12, -3, ""), "/a/b.png|12|-3");
  EXPECT_EQ(source_fingerprint_text("/a/b.png", 12, 99, "00ff"), "/a/b.png|12|99|sig:00ff");
  EXPECT_EQ(source_fingerprint_text("P|q", 0, -1, ""), "P|q|0|-1");
}

TEST(SourceIdentity, SnapshotOfAFile) {
  TempDir dir;
  const std::string path = dir.file("a.png");
  write_file_bytes(path, {'a', 'b', 'c'});
  set_mtime(path, 1700000000);
  const SourceObservation obs = snapshot_source_identity(path);
  EXPECT_TRUE(obs.exists);
  EXPECT_EQ(obs.size_bytes, 3);
  EXPECT_EQ(obs.last_write_unix_seconds, 1700000000);
  EXPECT_TRUE(obs.content_signature_available);
  EXPECT_EQ(obs.content_signature, "8df02f9b612b3e60");
  EXPECT_EQ(obs.fingerprint, path + "|3|1700000000|sig:8df02f9b612b3e60");
  EXPECT_EQ(obs.error, "");

  set_mtime(path, -5);  // before 1970 reads as 0
  EXPECT_EQ(snapshot_source_identity(path).last_write_unix_seconds, 0);

  // Absence is an ordinary observation with an empty error, while an empty path is reported as an
  // error.
  const SourceObservation gone = snapshot_source_identity(dir.file("gone.png"));
  EXPECT_FALSE(gone.exists);
  EXPECT_EQ(gone.error, "");
  EXPECT_EQ(snapshot_source_identity("").error, "Source path is empty.");
}

// What happens to the file after its identity was recorded, and the verdict.
enum class Change {
  none,
  touched,
  // Size and time end up as recorded, so only the content signature can reveal the change.
  replaced_same_stamp,
  rewritten_bigger,
  vanished,
  renamed,
  middle_changed
};

struct ValidityCase {
  // Becomes the suffix of the generated test's name, so it must be unique and use only letters,
  // digits and underscores.
  const char* name;
  Change change;
  bool source_backed;
  bool keep_signature;  // false: the snapshot recorded no content signature
  SourceValidityStatus status;
  const char* message;
};

class SourceValidityTable : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(SourceValidityTable, Verdict) {
  const ValidityCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("art.tif");
  auto bytes = numbered_bytes(200000);
  write_file_bytes(path, bytes);
  set_mtime(path, 1700000000);
  // The snapshot has to be taken before the switch below, since it holds the state that the
  // altered file is compared with.
  SourceIdentitySnapshot snap = snapshot_from_observation(path, snapshot_source_identity(path));
  snap.source_backed = c.source_backed;
  if (!c.keep_signature) snap.content_signature.clear();

  switch (c.change) {
    case Change::none:
      break;
    case Change::touched:
      // The bytes stay the same, yet a time 100 seconds later is enough for the verdict "changed".
      set_mtime(path, 1700000100);
      break;
    case Change::replaced_same_stamp:
      bytes[10] ^= 1;
      write_file_bytes(path, bytes);
      // Puts back the time that the write has just moved. Otherwise the metadata check would
      // answer first and the signature comparison would not be reached.
      set_mtime(path, 1700000000);
      break;
    case Change::rewritten_bigger:
      bytes.push_back(1);
      write_file_bytes(path, bytes);
      // With the time restored, the size, 200001 against 200000, is the only metadata that
      // differs.
      set_mtime(path, 1700000000);
      break;
    case Change::vanished:
      std::filesystem::remove(path);
      break;
    case Change::renamed:
      // Validation looks only at the recorded path, so a renamed file counts as missing.
      std::filesystem::rename(path, dir.file("renamed.tif"));
      break;
    case Change::middle_changed:
      // In 200000 bytes the head ends at 65535 and the tail starts at 134464. Byte 100000 is
      // between them, so this change is expected to pass as valid.
      bytes[100000] ^= 1;
      write_file_bytes(path, bytes);
      set_mtime(path, 1700000000);
      break;
  }
  const SourceValidityResult r = validate_source(snap);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.message, c.message);
}

// The valid message names the content signature even when none was recorded, as long as the
// present file can be hashed. The last row shows that a snapshot without source backing is
// answered before absence matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceValidityTable,
    ::testing::Values(
        ValidityCase{"unchanged", Change::none, true, true, SourceValidityStatus::valid,
                     "Source is valid (metadata + content signature)."},
        ValidityCase{"unchanged_no_recorded_signature", Change::none, true, false,
                     SourceValidityStatus::valid,
                     "Source is valid (metadata + content signature)."},
        ValidityCase{"touched", Change::touched, true, true, SourceValidityStatus::changed,
                     "Source metadata changed (size or last_write_time)."},
        ValidityCase{"resized", Change::rewritten_bigger, true, true, SourceValidityStatus::changed,
                     "Source metadata changed (size or last_write_time)."},
        ValidityCase{"replaced_same_size_and_time", Change::replaced_same_stamp, true, true,
                     SourceValidityStatus::changed, "Source content signature changed."},
        ValidityCase{"replaced_unnoticed_without_signature", Change::replaced_same_stamp, true,
                     false, SourceValidityStatus::valid,
                     "Source is valid (metadata + content signature)."},
        ValidityCase{"middle_changed", Change::middle_changed, true, true,
                     SourceValidityStatus::valid,
                     "Source is valid (metadata + content signature)."},
        ValidityCase{"vanished", Change::vanished, true, true, SourceValidityStatus::missing,
                     "Source path does not exist."},
        ValidityCase{"renamed", Change::renamed, true, true, SourceValidityStatus::missing,
                     "Source path does not exist."},
        ValidityCase{"not_source_backed_and_gone", Change::vanished, false, true,
                     SourceValidityStatus::not_applicable,
                     "Source validity policy is not applicable."}),
    [](const ::testing::TestParamInfo<ValidityCase>& info) { return info.param.name; });

TEST(SourceIdentity, FingerprintOnlyAndUnreadableSources) {
  TempDir dir;
  const std::string path = dir.file("a.png");
  write_file_bytes(path, {'a', 'b', 'c'});
  set_mtime(path, 1700000000);

  // No recorded metadata and no signature: compared by fingerprint alone.
  SourceIdentitySnapshot snap;
  snap.source_backed = true;
  snap.normalized_path = path;
  snap.fingerprint = snapshot_source_identity(path).fingerprint;
  EXPECT_EQ(validate_source(snap).status, SourceValidityStatus::valid);
  // Size and time stay 3 and 1700000000, so the fingerprint differs only in its signature part.
  write_file_bytes(path, {'a', 'b', 'd'});
  set_mtime(path, 1700000000);
  SourceValidityResult r = validate_source(snap);
  EXPECT_EQ(r.status, SourceValidityStatus::changed);
  EXPECT_EQ(r.message, "Source fingerprint changed.");

  // A source that exists but cannot be hashed (a FIFO: never opened for reading as a file).
  const std::string fifo = dir.file("pipe.png");
  // Opening a FIFO for reading normally blocks until a writer appears, so code that tried to hash
  // it that way would hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const SourceObservation obs = snapshot_source_identity(fifo);
  EXPECT_TRUE(obs.exists);
  EXPECT_FALSE(obs.content_signature_available);
  EXPECT_EQ(obs.content_signature_error, "Cannot open file for content signature.");
  SourceIdentitySnapshot fifo_snap = snapshot_from_observation(fifo, obs);
  // A recorded signature makes a present one mandatory. As none can be computed, the verdict is
  // unverifiable and not changed; once the field is cleared below, metadata alone is enough.
  fifo_snap.content_signature = "0123456789abcdef";
  r = validate_source(fifo_snap);
  EXPECT_EQ(r.status, SourceValidityStatus::unverifiable);
  EXPECT_EQ(r.message,
            "Required content signature unavailable. Cannot open file for content signature.");
  fifo_snap.content_signature.clear();
  r = validate_source(fifo_snap);
  EXPECT_EQ(r.status, SourceValidityStatus::valid);
  EXPECT_EQ(r.message, "Source is valid (metadata fallback).");

  // A look that fails for another reason than absence.
  SourceIdentitySnapshot looping;
  looping.source_backed = true;
  looping.normalized_path = dir.file("loop.png");
  // A link pointing at itself cannot be resolved, and the system reports a loop, not a missing
  // file. The verdict must therefore be unverifiable instead of missing.
  std::filesystem::create_symlink(dir.file("loop.png"), dir.file("loop.png"));
  r = validate_source(looping);
  EXPECT_EQ(r.status, SourceValidityStatus::unverifiable);
  // Only the start of the message is compared, because what follows the prefix describes the
  // particular failure.
  EXPECT_EQ(r.message.rfind("Source probe failed: ", 0), 0u) << r.message;
}

TEST(SourceIdentity, RipGuardAndRemovalDeferral) {
  struct Row {
    bool entry, recorded, not_missing, changed;
    std::uint32_t code;
  };
  // The rows fix the precedence. Without an entry the code is 1 whatever the other flags say, and
  // an entry with nothing recorded gives 0 even if changed is set. With both, a missing source
  // gives 2 ahead of changed, then a changed one gives 3 and an unchanged one 0.
  const Row rows[] = {
      {false, true, true, true, 1}, {false, false, false, false, 1}, {true, false, false, true, 0},
      {true, true, false, true, 2}, {true, true, true, true, 3},     {true, true, true, false, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(rip_source_guard_code(r.entry, r.recorded, r.not_missing, r.changed), r.code);
  }
  // Either flag alone is not enough to defer the removal.
  EXPECT_TRUE(should_defer_source_removal(true, true));
  EXPECT_FALSE(should_defer_source_removal(true, false));
  EXPECT_FALSE(should_defer_source_removal(false, true));
}

}  // namespace
}  // namespace ryn
