/*
 * Checks that payload files are accepted on the strength of a signed digest list kept inside the
 * payload, and that a program file without a valid entry stops the update. The fixture hashes
 * files, builds the canonical text, signs it with a test key and writes the list.
 * make_payload_digest_verifier turns a payload root into a function that judges one file path, and
 * validate_payload_binary_signatures walks the payload and calls such a function for program
 * files. A fault in the list itself makes a file invalid, whereas an absent list or entry leaves
 * it unsigned.
 */
#include "updater/payload_signatures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "update/manifest_signing.h"
#include "update/package_download.h"
#include "updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::updater;
using namespace updater_test;
using nlohmann::json;
using V = PayloadSignatureVerdict;

std::string sha_of(const fs::path& file) {
  std::string hex;
  EXPECT_TRUE(ryn::compute_file_sha256(file.string(), hex));
  return hex;
}

// A payload with a digest list written and signed as the release tooling does.
class PayloadDigests : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_payload_digests"};
  qelvo_test::TrustedUpdateService service;
  fs::path root = home.path() / "payload";

  void SetUp() override {
    // The literal is split because a hex escape takes in every hex digit that follows, and the E
    // of ELF is one.
    write_file(root / "qelvo_gui", "\x7f" "ELF-gui", 0755);
    write_file(root / "lib" / "libcore.so", "\x7f" "ELF-lib", 0644);
  }
  // Hashes the files as they are now, so they must be written before the list. A later change to a
  // file shows up as a mismatch.
  json entries_for(const std::vector<std::string>& paths) {
    json files = json::array();
    for (const std::string& p : paths) files.push_back({{"path", p}, {"sha256", sha_of(root / p)}});
    return files;
  }
  // Writes the list; the signature covers `files` unless `signed_text` is given.
  void write_list(const json& files, const std::string& canonicalization = kPayloadDigestCanonicalization,
                  const std::string& key_id = qelvo_test::kTestKeyId, bool other_key = false) {
    // Items without a string path and digest are left out of the signed text but stay in the list
    // as written.
    std::vector<PayloadDigestEntry> entries;
    for (const json& f : files) {
      if (f.is_object() && f.contains("path") && f["path"].is_string() && f.contains("sha256") &&
          f["sha256"].is_string()) {
        entries.push_back({f["path"], f["sha256"]});
      }
    }
    const std::string text = canonical_payload_digest_text(entries);
    // The other key is an EC key, while the list still names RS256 and the usual key id. The
    // signature value is then the one thing wrong with the list.
    const qelvo_test::TestSigningKey& key =
        other_key ? qelvo_test::TestSigningKey::ec() : qelvo_test::TestSigningKey::rsa();
    // `note` is an extra field outside the signed text; lists carrying it still verify.
    const json list = {{"files", files},
                       {"note", "ignored"},
                       {"signature",
                        {{"value", key.sign(text)},
                         {"algorithm", "RS256"},
                         {"key_id", key_id},
                         {"canonicalization", canonicalization}}}};
    write_file(root / kPayloadDigestListName, list.dump());
  }
  // Builds a fresh verifier for each call, so a list rewritten between two calls is taken up even
  // if a verifier keeps what it has read.
  PayloadSignatureResult verify(const std::string& relative) {
    return make_payload_digest_verifier(root.string())((root / relative).string());
  }
};

TEST_F(PayloadDigests, CanonicalTextIsOneLinePerField) {
  // The count comes first, indices start at 0 and the last line has no newline. Signer and checker
  // must produce the same bytes, or a genuine signature fails.
  EXPECT_EQ(canonical_payload_digest_text({{"a", "11"}, {"b/c", "22"}}),
            "file_count=2\nfile.0.path=a\nfile.0.sha256=11\nfile.1.path=b/c\nfile.1.sha256=22");
}

TEST_F(PayloadDigests, VerdictsOfTheVerifier) {
  EXPECT_EQ(verify("qelvo_gui").verdict, V::unsigned_file);  // no list at all
  EXPECT_EQ(verify("qelvo_gui").detail, "unsigned");

  write_list(entries_for({"qelvo_gui"}));
  const PayloadSignatureResult valid = verify("qelvo_gui");
  EXPECT_EQ(valid.verdict, V::valid);
  EXPECT_EQ(valid.detail, "valid");
  EXPECT_EQ(valid.signer, qelvo_test::kTestKeyId);
  // A valid list does not vouch for files it does not name: the verdict is the same as with no
  // list at all.
  const PayloadSignatureResult unlisted = verify("lib/libcore.so");
  EXPECT_EQ(unlisted.verdict, V::unsigned_file);
  EXPECT_EQ(unlisted.detail, "unsigned");

  json other = entries_for({"qelvo_gui", "lib/libcore.so"});
  // The digest is replaced before signing, so the signature is good and the refusal comes from
  // comparing the file with its entry.
  other[1]["sha256"] = std::string(64, 'A');
  write_list(other);
  const PayloadSignatureResult mismatch = verify("lib/libcore.so");
  EXPECT_EQ(mismatch.verdict, V::invalid);
  EXPECT_EQ(mismatch.detail, "sha256 mismatch");

  json listed_missing = entries_for({"qelvo_gui"});
  // Listed but absent from disk, the file cannot be hashed. That is a verification error and not a
  // mismatch. The detail is merely required to be non-empty, which leaves its wording free.
  listed_missing.push_back({{"path", "gone"}, {"sha256", std::string(64, 'b')}});
  write_list(listed_missing);
  const PayloadSignatureResult unreadable = verify("gone");
  EXPECT_EQ(unreadable.verdict, V::verification_error);
  EXPECT_FALSE(unreadable.detail.empty());
  // The bytes ff and fe never occur in UTF-8, so this path cannot be converted and gets a detail
  // of its own.
  EXPECT_EQ(make_payload_digest_verifier(root.string())(std::string("/tmp/\xff\xfe")).detail,
            "path conversion failed");
}

TEST_F(PayloadDigests, ARefusedListMakesEveryFileInvalid) {
  // A correct entry for an unchanged file is the starting point, so a refusal below comes from the
  // change made to the list and not from the file.
  const json good = entries_for({"qelvo_gui"});
  json unsafe = good;
  unsafe[0]["path"] = "../qelvo_gui";
  json twice = entries_for({"qelvo_gui", "qelvo_gui"});
  json short_digest = good;
  short_digest[0]["sha256"] = std::string(63, 'a');
  json too_many = json::array();
  // Paths run from f0 to f4096 and name no existing files. The expected error is about the count,
  // so that check comes before any look at single entries on disk. qelvo_gui is not listed here
  // either, yet the verdict is invalid and not unsigned: the list is judged before the file is
  // looked up in it.
  for (int i = 0; i < 4097; ++i) too_many.push_back({{"path", "f" + std::to_string(i)}, {"sha256", std::string(64, 'a')}});
  struct Case {
    const char* what;
    std::function<void()> write;
    std::string detail;
  };
  // Except for the first row and the last two, the lists carry a genuine signature over their
  // entries, so bad content is refused even when properly signed. Entry numbers in the errors
  // start at 0: of two equal paths the second is reported, as 1. The last two rows write raw text
  // with no signature, and the error names the broken structure instead.
  const Case cases[] = {
      {"other key", [&] { write_list(good, kPayloadDigestCanonicalization, qelvo_test::kTestKeyId, true); },
       "digest list: Signature verification failed"},
      {"canonicalization", [&] { write_list(good, "ryn-update-manifest-v1"); },
       "digest list: Unexpected signature canonicalization"},
      {"key id", [&] { write_list(good, kPayloadDigestCanonicalization, "another-key"); },
       "digest list: Unexpected signing key id"},
      {"no entries", [&] { write_list(json::array()); }, "digest list: Invalid payload digest file count"},
      {"4097 entries", [&] { write_list(too_many); }, "digest list: Invalid payload digest file count"},
      {"unsafe path", [&] { write_list(unsafe); }, "digest list: Invalid payload digest entry: 0"},
      {"duplicate", [&] { write_list(twice); }, "digest list: Duplicate payload digest path: 1"},
      {"short digest", [&] { write_list(short_digest); }, "digest list: Invalid payload digest entry: 0"},
      {"not an object", [&] { write_file(root / kPayloadDigestListName, "[1]"); },
       "digest list: Payload digest list must be a JSON object"},
      {"no files", [&] { write_file(root / kPayloadDigestListName, "{}"); },
       "digest list: Missing payload digest files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    const PayloadSignatureResult r = verify("qelvo_gui");
    EXPECT_EQ(r.verdict, V::invalid);
    EXPECT_EQ(r.detail, c.detail);
  }
}

TEST(PayloadPaths, SafeRelativePathsAndProgramFiles) {
  for (const char* ok : {"qelvo_gui", "lib/libcore.so", "a b/c.d"}) {
    EXPECT_TRUE(is_safe_payload_relative_path(ok)) << ok;
  }
  // Refused are empty and absolute paths, "." and ".." segments, empty segments including the one
  // after a trailing slash, control characters, and the characters Windows does not allow in file
  // names.
  for (const char* bad : {"", "/etc/passwd", "a/../b", "./a", "a//b", "a/", "c:d", "a|b", "a\x01",
                          "a*b", "a?b", "a<b", "a>b", "a\"b"}) {
    EXPECT_FALSE(is_safe_payload_relative_path(bad)) << bad;
  }
  qelvo_test::TempDir dir{"qelvo_program_files"};
  // An ELF header is enough without an execute bit, so a library with mode 0644 counts as a
  // program file.
  write_file(dir.path() / "elf", "\x7f" "ELF....", 0644);
  write_file(dir.path() / "script", "#!/bin/sh\n", 0744);
  write_file(dir.path() / "notes.txt", "plain", 0644);
  // The link leads to a real ELF file but is judged as a link, so it does not count.
  fs::create_symlink(dir.path() / "elf", dir.path() / "link");
  EXPECT_TRUE(is_program_file((dir.path() / "elf").string()));
  EXPECT_TRUE(is_program_file((dir.path() / "script").string()));
  EXPECT_FALSE(is_program_file((dir.path() / "notes.txt").string()));
  EXPECT_FALSE(is_program_file((dir.path() / "link").string()));
  EXPECT_FALSE(is_program_file((dir.path() / "missing").string()));
}

TEST(PayloadPolicy, ProgramFilesMustBeValidWhenRequired) {
  qelvo_test::TempDir dir{"qelvo_payload_policy"};
  const fs::path root = dir.path() / "payload";
  write_file(root / "readme.txt", "text", 0644);
  int calls = 0;
  const PayloadSignatureVerifier counting = [&](const std::string&) {
    ++calls;
    PayloadSignatureResult r;
    r.verdict = V::valid;
    return r;
  };
  // The stale entry shows that the output list is cleared even when signatures are not required
  // and nothing is checked.
  std::vector<std::string> checked = {"stale"};
  std::string error;
  EXPECT_TRUE(validate_payload_binary_signatures(root.string(), false, {}, &checked, &error));
  EXPECT_TRUE(checked.empty());
  // A required check without a verifier fails at once, although this payload holds just a text
  // file. A missing setup therefore cannot pass unnoticed until the first program file turns up.
  EXPECT_FALSE(validate_payload_binary_signatures(root.string(), true, {}, &checked, &error));
  EXPECT_EQ(error, "Update payload binary signature verifier is not configured.");
  // The readme is not a program file, so it is neither handed to the verifier nor listed.
  EXPECT_TRUE(validate_payload_binary_signatures(root.string(), true, counting, &checked, &error));
  EXPECT_TRUE(checked.empty());
  EXPECT_EQ(calls, 0);

  // The two files qualify in different ways: an ELF header without an execute bit, and an
  // executable script.
  write_file(root / "qelvo_gui", "\x7f" "ELF", 0644);
  write_file(root / "tool.sh", "#!/bin/sh\n", 0755);
  EXPECT_TRUE(validate_payload_binary_signatures(root.string(), true, counting, &checked, &error));
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(checked.begin(), checked.end());
  EXPECT_EQ(checked, (std::vector<std::string>{"qelvo_gui", "tool.sh"}));
  EXPECT_EQ(calls, 2);

}

// A listed program file passes, an unlisted one stops the walk with its verdict; the list of
// checked files ends with the failing one.
TEST_F(PayloadDigests, AnUnlistedProgramFileFailsThePolicy) {
  write_list(entries_for({"qelvo_gui", "lib/libcore.so"}));
  std::vector<std::string> checked;
  std::string error;
  const PayloadSignatureVerifier digests = make_payload_digest_verifier(root.string());
  EXPECT_TRUE(validate_payload_binary_signatures(root.string(), true, digests, &checked, &error)) << error;
  std::sort(checked.begin(), checked.end());
  EXPECT_EQ(checked, (std::vector<std::string>{"lib/libcore.so", "qelvo_gui"}));

  // Added after the list was signed, the plugin has no entry, while the two listed files remain
  // valid.
  write_file(root / "bin" / "plugin.so", "\x7f" "ELF-plugin", 0755);
  EXPECT_FALSE(validate_payload_binary_signatures(root.string(), true,
                                                  make_payload_digest_verifier(root.string()),
                                                  &checked, &error));
  // The path is relative to the payload root. The brackets hold the verdict and then the detail,
  // which happen to be the same word here.
  EXPECT_EQ(error, "Staged update binary is not signed by a trusted publisher: "
                   "'bin/plugin.so' (unsigned: unsigned).");
  ASSERT_FALSE(checked.empty());
  // How many files were checked before the plugin depends on the walk order, so the last element
  // alone is compared.
  EXPECT_EQ(checked.back(), "bin/plugin.so");
}

}  // namespace
