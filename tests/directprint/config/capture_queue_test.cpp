/*
 * Exercises the on-disk queue of rejected printer configurations, from building a capture to
 * uploading it. A capture's key is the SHA-256 of a canonical text and names its folder, so
 * storing the same capture again finds the first copy. A queued folder ends in ".pending" and
 * holds a manifest with two binary files whose hashes the manifest records. Flushing reads every
 * pending folder, moves damaged ones to an ".invalid" name, and removes those the upload function
 * reports as stored. The device fingerprint is handed over at flush time and is refused in the
 * queue itself.
 */
#include "directprint/config/capture_queue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "capture_folder_support.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::direct_print;
using namespace qelvo_test;

// A capture that passes validation, for tests to damage or vary. The profile id is part of the
// key, so different ids give captures that queue side by side.
DirectPrintConfigCapture sample(const std::string& profile_id = "synthetic_dtf") {
  DirectPrintConfigCapture c;
  c.platform = "linux";
  c.app_version = "0.1.8";
  c.build_id = "1222";
  c.profile_id = profile_id;
  c.printer_host = "192.168.1.50";
  c.printer_port = 5000;
  c.rejection_stage = "fingerprint";
  c.rejection_reason = "Live printer fingerprint mismatch at Model; transmission is blocked.";
  // Larger than a signed 32-bit integer can hold, so a signed conversion on the way to the
  // manifest and back would show.
  c.reply_inner_id = 4000000000u;
  // The offset points at "xtfx" within the blob below, behind its first four bytes.
  c.xtfx_offset = 4;
  c.read_blob = bytes("BSFXxtfx-tail");
  c.xtfx_header = bytes("XTHD");
  return c;
}

std::string sha(const Bytes& b) { return ryn::sha256_hex(std::string(b.begin(), b.end())); }

// Every line is name=length:value, with the length of the value as written, so port 5000 becomes
// "4:5000" and an empty value "0:". The length keeps the text unambiguous even if a value contains
// a line break. Changing the order, a name or the format changes the key, and captures already
// queued would no longer match their folder names.
TEST(CaptureQueue, CanonicalTextAndKey) {
  DirectPrintConfigCapture c = sample();
  c.local_bind_address = "";
  c.rejection_reason = "";
  const std::string expected = "qelvo-direct-print-config-upload-v1\n"
                               "platform=5:linux\n"
                               "app_version=5:0.1.8\n"
                               "build_id=4:1222\n"
                               "profile_id=13:synthetic_dtf\n"
                               "printer_host=12:192.168.1.50\n"
                               "printer_port=4:5000\n"
                               "local_bind_address=0:\n"
                               "rejection_stage=11:fingerprint\n"
                               "rejection_reason=0:\n"
                               "reply_inner_id=10:4000000000\n"
                               "xtfx_offset=1:4\n"
                               "read_blob_sha256=64:" + sha(c.read_blob) + "\n"
                               "xtfx_header_sha256=64:" + sha(c.xtfx_header) + "\n";
  EXPECT_EQ(config_capture_canonical_text(c), expected);
  EXPECT_EQ(config_capture_key(c), ryn::sha256_hex(expected));
  DirectPrintConfigCapture changed = c;
  // One flipped bit in the blob is enough: the blob enters the text through its hash, so the key
  // follows its whole content.
  changed.read_blob[5] ^= 1;
  EXPECT_NE(config_capture_key(changed), config_capture_key(c));
  changed = c;
  changed.fingerprint_hash = "device";
  EXPECT_EQ(config_capture_key(changed), config_capture_key(c));  // the key does not cover the fingerprint
}

// Boundary errors concern the offset and the two byte buffers, metadata errors the describing
// fields. The bind address and the rejection reason may be empty, while stage and platform may
// not.
TEST(CaptureQueue, Validation) {
  struct Case {
    const char* label;
    void (*change)(DirectPrintConfigCapture&);
    std::string error;
  };
  const std::string bounds = "Direct Print configuration capture has invalid or unsupported boundaries.";
  const std::string meta = "Direct Print configuration capture has incomplete upload metadata.";
  // The size limits are inclusive: 64 MiB is 67108864 bytes and passes, 67108865 does not, and
  // likewise 4096 and 4097 for the header. The offset must lie strictly inside the blob, so for
  // the 13-byte sample 1 to 12 are accepted.
  const Case cases[] = {
      {"valid with empty bind address and reason",
       [](DirectPrintConfigCapture& c) {
         c.local_bind_address.clear();
         c.rejection_reason.clear();
       },
       ""},
      {"offset 0", [](DirectPrintConfigCapture& c) { c.xtfx_offset = 0; }, bounds},
      {"offset at the blob's end", [](DirectPrintConfigCapture& c) { c.xtfx_offset = c.read_blob.size(); }, bounds},
      {"blob one byte over 64 MiB", [](DirectPrintConfigCapture& c) { c.read_blob.resize(67108865, 1); }, bounds},
      {"blob of exactly 64 MiB", [](DirectPrintConfigCapture& c) { c.read_blob.resize(67108864, 1); }, ""},
      {"header of 4097 bytes", [](DirectPrintConfigCapture& c) { c.xtfx_header.resize(4097, 1); }, bounds},
      {"header of 4096 bytes", [](DirectPrintConfigCapture& c) { c.xtfx_header.resize(4096, 1); }, ""},
      {"empty header", [](DirectPrintConfigCapture& c) { c.xtfx_header.clear(); }, bounds},
      {"port 0", [](DirectPrintConfigCapture& c) { c.printer_port = 0; }, meta},
      {"no stage", [](DirectPrintConfigCapture& c) { c.rejection_stage.clear(); }, meta},
      {"no platform", [](DirectPrintConfigCapture& c) { c.platform.clear(); }, meta},
  };
  for (const Case& c : cases) {
    DirectPrintConfigCapture capture = sample();
    c.change(capture);
    std::string error;
    // The result is true exactly when no error is expected, and the next check makes sure that a
    // valid capture leaves the error text empty.
    EXPECT_EQ(validate_config_capture(capture, error), c.error.empty()) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
  }
}

// The return trip matters as much as the single folder: a flush in a later process has nothing but
// these files to rebuild the upload from.
TEST(CaptureQueue, EnqueueTwiceWritesOnceAndReadsBack) {
  qelvo_test::TempDir dir("qelvo_queue");
  const fs::path root = dir.path() / "pending_direct_print_config_captures";
  // The root folder does not exist yet under the temporary directory, so enqueueing has to create
  // it.
  const ConfigCaptureEnqueueResult first = enqueue_config_capture(root, sample());
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_FALSE(first.already_queued);
  EXPECT_EQ(first.capture_key, config_capture_key(sample()));
  const fs::path folder = root / ("capture-" + first.capture_key + ".pending");
  EXPECT_EQ(entries(root), std::vector<std::string>{folder.filename().string()});
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"manifest.json", "read-blob.bin", "xtfx-header.bin"}));
  const std::string manifest = read_all(folder / "manifest.json");
  const nlohmann::json parsed = nlohmann::json::parse(manifest);
  // nlohmann's default object type keeps its keys sorted, so parsing and dumping again gives the
  // same bytes only if the file was written in that form.
  EXPECT_EQ(manifest, parsed.dump(2));  // two-space indent, keys in order
  EXPECT_EQ(parsed["files"]["read-blob.bin"]["sha256"], sha(sample().read_blob));
  // The eleven request fields are those of the canonical text without the two hashes. An extra
  // field would escape the key, and the next line makes sure that the fingerprint is not among
  // them.
  EXPECT_EQ(parsed["request"].size(), 11u);
  EXPECT_FALSE(parsed["request"].contains("fingerprint_hash"));

  const ConfigCaptureEnqueueResult second = enqueue_config_capture(root, sample());
  EXPECT_TRUE(second.ok && second.already_queued) << second.error;
  EXPECT_EQ(entries(root).size(), 1u);
  // The manifest is compared byte for byte, so a second enqueue that rewrote it with other content
  // would be noticed.
  EXPECT_EQ(read_all(folder / "manifest.json"), manifest);

  DirectPrintConfigCapture back;
  std::string error;
  ASSERT_TRUE(read_config_capture(folder, back, error)) << error;
  const DirectPrintConfigCapture expected = sample();
  EXPECT_EQ(back.read_blob, expected.read_blob);
  EXPECT_EQ(back.xtfx_header, expected.xtfx_header);
  EXPECT_EQ(back.reply_inner_id, expected.reply_inner_id);
  EXPECT_EQ(back.rejection_reason, expected.rejection_reason);
  // The key is computed anew from what was read. As it covers every request field and both
  // buffers, equality shows that none of them changed on disk, including those not compared one by
  // one.
  EXPECT_EQ(config_capture_key(back), first.capture_key);
  EXPECT_TRUE(back.fingerprint_hash.empty());
}

TEST(CaptureQueue, EnqueueRefusals) {
  qelvo_test::TempDir dir("qelvo_queue");
  DirectPrintConfigCapture keyed = sample();
  // Any fingerprint on the capture stops the enqueue before a folder is named for it. It has to be
  // passed to the flush instead.
  keyed.fingerprint_hash = "abc";
  EXPECT_EQ(enqueue_config_capture(dir.path(), keyed).error,
            "Authentication material must not be persisted in the Direct Print configuration upload queue.");
  EXPECT_EQ(enqueue_config_capture({}, sample()).error, "Direct Print configuration upload queue root is empty.");
  // A damaged occupant of the key is left alone.
  const fs::path occupied = dir.path() / ("capture-" + config_capture_key(sample()) + ".pending");
  fs::create_directory(occupied);
  // The folder has the right name but its manifest is empty, so it cannot count as the capture
  // already being queued. The enqueue must neither report success nor overwrite what is there.
  write_all(occupied / "manifest.json", "{}");
  const ConfigCaptureEnqueueResult r = enqueue_config_capture(dir.path(), sample());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "An invalid queued Direct Print configuration capture already occupies the capture key.");
  EXPECT_EQ(read_all(occupied / "manifest.json"), "{}");
  EXPECT_EQ(entries(dir.path()).size(), 1u);  // no staging folder left
}

TEST(CaptureQueue, DamagedCapturesReadAndQuarantine) {
  qelvo_test::TempDir dir("qelvo_queue");
  // Returns the path the capture is expected at, so the tests below can damage its files directly.
  const auto enqueue = [&](const DirectPrintConfigCapture& c) {
    const ConfigCaptureEnqueueResult r = enqueue_config_capture(dir.path(), c);
    EXPECT_TRUE(r.ok) << r.error;
    return dir.path() / ("capture-" + r.capture_key + ".pending");
  };
  const fs::path folder = enqueue(sample());
  const std::string manifest = read_all(folder / "manifest.json");
  DirectPrintConfigCapture capture;
  std::string error;
  // The error is cleared before each read so that a text left by the previous damage cannot
  // satisfy the next check.
  const auto read_error = [&] {
    error.clear();
    EXPECT_FALSE(read_config_capture(folder, capture, error));
    return error;
  };
  // Each change starts again from the manifest as it was written, so only one thing is wrong at a
  // time.
  nlohmann::json m = nlohmann::json::parse(manifest);
  m["schema_version"] = 2;
  write_all(folder / "manifest.json", m.dump(2));
  EXPECT_EQ(read_error(), "Queued Direct Print capture manifest is incomplete.");
  m = nlohmann::json::parse(manifest);
  m["complete"] = false;
  write_all(folder / "manifest.json", m.dump(2));
  EXPECT_EQ(read_error(), "Queued Direct Print capture manifest is incomplete.");
  m = nlohmann::json::parse(manifest);
  m["request"].erase("printer_host");
  write_all(folder / "manifest.json", m.dump(2));
  // Only the start of the message is compared here. The exact wording for a missing key is checked
  // in the test on numbers below.
  EXPECT_EQ(read_error().rfind("Queued Direct Print capture manifest is invalid: ", 0), 0u) << error;
  m = nlohmann::json::parse(manifest);
  // The entry is still present but is a number where an object is expected, and that is reported
  // with the file's name.
  m["files"]["xtfx-header.bin"] = 5;
  write_all(folder / "manifest.json", m.dump(2));
  EXPECT_EQ(read_error(), "Queued Direct Print capture has invalid file metadata for xtfx-header.bin.");
  // The manifest is restored first. Otherwise the bad metadata would be reported and the shortened
  // blob never reached.
  write_all(folder / "manifest.json", manifest);
  const std::string blob = read_all(folder / "read-blob.bin");
  write_all(folder / "read-blob.bin", blob.substr(0, blob.size() - 1));
  EXPECT_EQ(read_error(), "Queued Direct Print capture failed SHA-256 validation for read-blob.bin.");

  // The flush quarantines it; a second damaged capture of the same key goes to ".invalid.1".
  const auto never = [](const DirectPrintConfigCapture&) {
    ADD_FAILURE() << "a damaged capture was uploaded";
    return DirectPrintConfigUploadResult{};
  };
  ConfigCaptureFlushResult flushed = flush_config_captures(dir.path(), "device", never);
  // A damaged capture is counted and its error text passed on, and its folder is renamed rather
  // than deleted, so the bytes stay available for inspection.
  EXPECT_EQ(flushed.invalid_count, 1u);
  EXPECT_EQ(flushed.failure.failure_category, "invalid_local_capture");
  EXPECT_EQ(flushed.messages, std::vector<std::string>{"Queued Direct Print capture failed SHA-256 validation for read-blob.bin."});
  const std::string invalid = "capture-" + config_capture_key(sample()) + ".invalid";
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{invalid});

  // This succeeds because the damaged folder no longer holds the ".pending" name. Had it stayed
  // there, the key would be blocked, as in the test of refusals.
  const fs::path again = enqueue(sample());
  fs::remove(again / "xtfx-header.bin");
  flushed = flush_config_captures(dir.path(), "device", never);
  EXPECT_EQ(flushed.messages, std::vector<std::string>{"Cannot open queued capture file xtfx-header.bin."});
  // The ".invalid" name is already taken by the first folder, so a counter is added and the
  // earlier evidence is kept.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{invalid, invalid + ".1"}));
  EXPECT_EQ(count_pending_captures(dir.path()), 0u);
}

// A number its field cannot hold is refused naming the field: never cast (a port of 70000 read
// as 4464, a size of 1e300 an undefined conversion).
TEST(CaptureQueue, NumbersOutsideTheirFieldAreRefusedByName) {
  qelvo_test::TempDir dir("qelvo_queue");
  const ConfigCaptureEnqueueResult enqueued = enqueue_config_capture(dir.path(), sample());
  ASSERT_TRUE(enqueued.ok) << enqueued.error;
  const fs::path folder = dir.path() / ("capture-" + enqueued.capture_key + ".pending");
  const std::string manifest = read_all(folder / "manifest.json");
  const std::string invalid = "Queued Direct Print capture manifest is invalid: key ";
  // The limits follow the field and not JSON: 70000 exceeds 16 bits, 4294967296 is one more than
  // 32 bits hold, and negative numbers have no place in unsigned fields. The text "5000" is a
  // wrong type and is not converted.
  const struct {
    const char* pointer;
    nlohmann::json value;
    std::string error;
  } cases[] = {
      {"/request/printer_port", 70000, invalid + "'printer_port' is out of range."},
      {"/request/printer_port", -1, invalid + "'printer_port' is out of range."},
      {"/request/printer_port", 1e300, invalid + "'printer_port' is out of range."},
      {"/request/printer_port", "5000", invalid + "'printer_port' has the wrong type."},
      {"/request/reply_inner_id", 4294967296u, invalid + "'reply_inner_id' is out of range."},
      {"/request/xtfx_offset", -4, invalid + "'xtfx_offset' is out of range."},
      {"/files/read-blob.bin/size_bytes", 1e300, invalid + "'size_bytes' is out of range."},
  };
  for (const auto& c : cases) {
    // Several cases share one pointer, so the value is needed as well to tell which of them
    // failed.
    SCOPED_TRACE(std::string(c.pointer) + " = " + c.value.dump());
    nlohmann::json m = nlohmann::json::parse(manifest);
    // A slash would separate levels in a JSON pointer. The file name contains only a dot and a
    // hyphen and needs no escaping.
    m[nlohmann::json::json_pointer(c.pointer)] = c.value;
    write_all(folder / "manifest.json", m.dump(2));
    DirectPrintConfigCapture capture;
    std::string error;
    EXPECT_FALSE(read_config_capture(folder, capture, error));
    EXPECT_EQ(error, c.error);
  }
  // A missing number has a message of its own, different from the range and type errors.
  nlohmann::json m = nlohmann::json::parse(manifest);
  m["request"].erase("printer_port");
  write_all(folder / "manifest.json", m.dump(2));
  DirectPrintConfigCapture capture;
  std::string error;
  EXPECT_FALSE(read_config_capture(folder, capture, error));
  EXPECT_EQ(error, invalid + "'printer_port' is missing.");
  // With the first manifest back in place the same folder reads again, so the refusals came from
  // the manifest alone and reading changed nothing on disk.
  write_all(folder / "manifest.json", manifest);
  EXPECT_TRUE(read_config_capture(folder, capture, error)) << error;
  EXPECT_EQ(capture.printer_port, 5000);
}

TEST(CaptureQueue, FlushUploadsStoredCapturesAndKeepsTheRest) {
  qelvo_test::TempDir dir("qelvo_queue");
  std::vector<std::string> keys;
  for (const char* id : {"profile_a", "profile_b", "profile_c"}) keys.push_back(enqueue_config_capture(dir.path(), sample(id)).capture_key);
  // The queue is listed by folder name, and the names differ only in the key. Sorting the keys
  // therefore gives the queue order, in which keys[1] is the second capture offered.
  std::sort(keys.begin(), keys.end());
  // Staging and quarantined folders are never listed.
  fs::create_directory(dir.path() / (".staging-" + keys[0] + "-5-0"));
  fs::create_directory(dir.path() / ("capture-" + keys[0] + ".invalid"));
  const auto listed = list_pending_captures(dir.path());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].filename().string(), "capture-" + keys[0] + ".pending");

  // No fingerprint: nothing is read or uploaded.
  int calls = 0;
  const auto counting = [&](const DirectPrintConfigCapture&) {
    ++calls;
    return DirectPrintConfigUploadResult{};
  };
  // Without a fingerprint the flush stops before the first upload call, and all three captures
  // count as retained. This is reported as a failure, so it cannot be mistaken for an empty queue.
  ConfigCaptureFlushResult none = flush_config_captures(dir.path(), "", counting);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(none.retained_count, 3u);
  EXPECT_EQ(none.failure.failure_category, "device_fingerprint_unavailable");
  EXPECT_EQ(none.messages, std::vector<std::string>{"Direct Print configuration upload flush has no stable device fingerprint."});

  // The second capture in queue order is refused by the service.
  std::vector<std::string> seen_fingerprints;
  int index = 0;
  // Plays the service. Only its second call is answered with 409, and the others report the
  // capture as stored.
  const auto upload = [&](const DirectPrintConfigCapture& c) {
    seen_fingerprints.push_back(c.fingerprint_hash);
    DirectPrintConfigUploadResult r;
    r.transport_ok = r.parse_ok = true;
    r.http_status = 200;
    // The index is raised by the comparison itself, so in the rest of the function it is already
    // one higher: the first call returns "id-1", the second is refused, and the third returns
    // "id-3".
    if (index++ == 1) {
      r.http_status = 409;
      r.reason = "duplicate capture";
      r.api_origin = "https://service.example";
      return r;
    }
    r.request_ok = r.ok = r.stored = true;
    r.capture_id = "id-" + std::to_string(index);
    return r;
  };
  const ConfigCaptureFlushResult flushed = flush_config_captures(dir.path(), "device-fp", upload);
  // Stored captures carry no fingerprint, so the value seen by the upload function was put in by
  // the flush for each of the three.
  EXPECT_EQ(seen_fingerprints, (std::vector<std::string>(3, "device-fp")));
  EXPECT_EQ(flushed.uploaded_count, 2u);
  EXPECT_EQ(flushed.retained_count, 1u);
  // "id-3" shows that a refusal in the middle does not end the flush: the capture after it is
  // still sent.
  EXPECT_EQ(flushed.capture_ids, (std::vector<std::string>{"id-1", "id-3"}));
  EXPECT_EQ(flushed.messages, std::vector<std::string>{"duplicate capture"});
  EXPECT_TRUE(flushed.failure.failed);
  // One refusal marks the whole flush as failed, with the status and origin of that answer,
  // although two uploads succeeded.
  EXPECT_EQ(flushed.failure.failure_category, "request_rejected");
  EXPECT_EQ(flushed.failure.http_status, 409);
  EXPECT_EQ(flushed.failure.api_origin, "https://service.example");
  const auto left = list_pending_captures(dir.path());
  ASSERT_EQ(left.size(), 1u);
  // The refused capture keeps its folder and name, so the next flush offers it again.
  EXPECT_EQ(left[0].filename().string(), "capture-" + keys[1] + ".pending");
  EXPECT_TRUE(fs::exists(dir.path() / (".staging-" + keys[0] + "-5-0")));
}

// For request_rejected the status decides: 503 may be tried again, 400 and 600 may not.
// transport_failed with no status and response_parse_failed with 200 are retryable by category,
// invalid_local_capture is not. When failed is false the answer is no, whatever the other two
// fields hold.
TEST(CaptureQueue, RetryableFailures) {
  struct Case {
    bool failed;
    const char* category;
    std::int32_t status;
    bool retryable;
  };
  const Case cases[] = {
      {true, "request_rejected", 503, true},   {true, "request_rejected", 400, false},
      {true, "invalid_local_capture", 0, false}, {true, "transport_failed", 0, true},
      {true, "response_parse_failed", 200, true}, {false, "transport_failed", 503, false},
      {true, "local_queue_cleanup_failed", 599, true}, {true, "request_rejected", 600, false},
  };
  for (const Case& c : cases) {
    ConfigUploadFailure f;
    f.failed = c.failed;
    f.failure_category = c.category;
    f.http_status = c.status;
    EXPECT_EQ(is_retryable_upload_failure(f), c.retryable) << c.category << " " << c.status;
  }
}

// Both calls compute the same key and race for the same folder name. The loser has to recognise
// the winner's folder as its own capture and report success, not an occupied key.
TEST(CaptureQueue, TwoThreadsEnqueueingOneCaptureLeaveOneFolder) {
  qelvo_test::TempDir dir("qelvo_queue");
  std::atomic<bool> go{false};
  ConfigCaptureEnqueueResult results[2];
  std::thread threads[2];
  // Both threads wait for the flag, so that the two enqueues start as close together as possible.
  // The index is captured by value because the loop variable changes while the threads run.
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes only its own element, and the main thread reads them after both joins,
      // so no lock is needed.
      results[i] = enqueue_config_capture(dir.path(), sample());
    });
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(results[0].ok && results[1].ok) << results[0].error << results[1].error;
  // The two flags are added as numbers: a sum of 1 means that one call wrote the folder and the
  // other found it.
  EXPECT_EQ(results[0].already_queued + results[1].already_queued, 1);
  // The listing covers the whole directory, so a staging folder left by the slower thread would
  // fail here too.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"capture-" + config_capture_key(sample()) + ".pending"});
}

}  // namespace
