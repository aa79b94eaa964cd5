/*
 * Tests how a signed update answer becomes an accepted result: field readers load JSON into
 * records, the records are written out as canonical text, and an RS256 signature over that text is
 * verified along with nonce, issuer, age, hosts and sizes. The early tests take these steps
 * singly; the later ones send whole envelopes through verify_signed_update_manifest. A
 * TrustedUpdateService object supplies the key, the allowed hosts and the clock while it lives, so
 * it must exist before a verification that is to pass. The optional component manifest has its own
 * payload and signature.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest_signing.h"
#include "update/manifest_checks.h"
#include "update/signed_manifest.h"

namespace {

using namespace ryn;
using nlohmann::json;
using qelvo_test::kTestKeyId;
using qelvo_test::TestSigningKey;
using qelvo_test::TrustedUpdateService;

// The nonce the fixture expects in an answer. Envelope tests build their payloads with it, since
// another value ends in a nonce mismatch.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

TEST(ManifestReaders, MessagesTable) {
  // One object holds the bad value for each rule. The 1.0 is a float and so no integer, although
  // it is whole. huge is 2^64 - 1, whose bits read as -1 in a signed 64-bit number, and it gets
  // the same message as -5. many has 65 entries, over the size limit, and an empty list is refused
  // too.
  const json object = {{"fraction", 1.0},       {"negative", -5},     {"huge", 18446744073709551615u},
                       {"wide", 4294967297},
                       {"number", 7},           {"null", nullptr},    {"empty_list", json::array()},
                       {"mixed", {"a", 1}},     {"many", json(std::vector<std::string>(65, "x"))}};
  std::int32_t i = 0;
  std::uint64_t u = 0;
  std::string s;
  bool flag = false;
  std::vector<std::string> list;
  struct Case {
    std::function<bool(std::string*)> read;
    const char* message;
  };
  const Case cases[] = {
      {[&](std::string* e) { return read_required_int(object, "fraction", i, e); },
       "Missing/invalid integer field: fraction"},
      // Outside 32 bits: refused, never narrowed (2^32 + 1 would pass as 1).
      {[&](std::string* e) { return read_required_int(object, "wide", i, e); },
       "Missing/invalid integer field: wide"},
      {[&](std::string* e) { return read_required_uint64(object, "negative", u, e); },
       "Negative value in field: negative"},
      {[&](std::string* e) { return read_required_uint64(object, "huge", u, e); },
       "Negative value in field: huge"},
      {[&](std::string* e) { return read_nullable_string(object, "absent", s, flag, e); },
       "Missing nullable string field: absent"},
      {[&](std::string* e) { return read_nullable_string(object, "number", s, flag, e); },
       "Invalid nullable string field: number"},
      {[&](std::string* e) { return read_optional_string(object, "null", s, flag, e); },
       "Invalid optional string field: null"},
      {[&](std::string* e) { return read_optional_bool(object, "number", flag, flag, e); },
       "Invalid optional bool field: number"},
      {[&](std::string* e) { return read_optional_string_array(object, "empty_list", list, flag, e); },
       "Invalid optional string array size: empty_list"},
      {[&](std::string* e) { return read_optional_string_array(object, "many", list, flag, e); },
       "Invalid optional string array size: many"},
      {[&](std::string* e) { return read_optional_string_array(object, "mixed", list, flag, e); },
       "Invalid optional string array item: mixed"},
      {[&](std::string* e) { return read_required_bool(object, "null", flag, e); },
       "Missing/invalid bool field: null"},
      {[&](std::string* e) { return read_required_string(object, "number", s, e); },
       "Missing/invalid string field: number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string error;
    EXPECT_FALSE(c.read(&error));
    EXPECT_EQ(error, c.message);
  }
  // For a nullable field null is a value and sets the flag, whereas an absent key is an error
  // above. The error pointer may be null.
  bool is_null = false;
  EXPECT_TRUE(read_nullable_string(object, "null", s, is_null, nullptr));
  EXPECT_TRUE(is_null);
  // Starts as true so that the reader has to clear it: absence is no error here but must be told
  // apart from a present field.
  bool present = true;
  EXPECT_TRUE(read_optional_string(object, "absent", s, present, nullptr));
  EXPECT_FALSE(present);
  // Null passes here, unlike with read_optional_string, which refuses it in the table.
  EXPECT_TRUE(read_optional_nullable_string(object, "null", s, nullptr));
}

TEST(ManifestSignatureCheck, TestKeySignaturesVerifyInBothAlphabets) {
  TrustedUpdateService service;
  const std::string text = "version=1\nendpoint=/v1/update/check";
  ManifestSignature signature;
  signature.value = TestSigningKey::rsa().sign(text);
  std::string error;
  EXPECT_TRUE(verify_rs256_signature(text, signature, &error)) << error;
  // The same signature bytes in the URL-safe alphabet and without padding must verify just as
  // well.
  signature.value = qelvo_test::url_safe_unpadded(signature.value);
  EXPECT_TRUE(verify_rs256_signature(text, signature, &error)) << error;

  // A row alters the text or the signature. The first flips the lowest bit of t[3], turning
  // version into verrion, and is the only one to reach the comparison with the key. An empty value
  // and characters outside both alphabets are reported earlier, each with its own message.
  struct Case {
    std::function<void(std::string&, ManifestSignature&)> change;
    const char* message;
  };
  const Case cases[] = {
      {[](std::string& t, ManifestSignature&) { t[3] ^= 1; }, "Signature verification failed"},
      {[](std::string&, ManifestSignature& s) { s.value.clear(); }, "Signature is empty"},
      {[](std::string&, ManifestSignature& s) { s.value = "@@@@"; }, "Base64 decode failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string t = text;
    ManifestSignature s;
    s.value = TestSigningKey::rsa().sign(text);
    c.change(t, s);
    EXPECT_FALSE(verify_rs256_signature(t, s, &error));
    EXPECT_EQ(error, c.message);
  }
}

TEST(ManifestSignatureCheck, KeyProblemsAreReportedBeforeTheSignature) {
  ManifestSignature signature;
  // A correct signature of the text verified below, so a failure can come from the key alone.
  signature.value = TestSigningKey::rsa().sign("x");
  // The key goes through base64, SPKI decoding and import, and the message names the stage that
  // stopped it. AAAA is good base64 for three zero bytes but no SPKI structure; the EC key decodes
  // as SPKI but cannot serve as an RSA key.
  const std::pair<std::string, const char*> cases[] = {
      {"", "Failed to decode SPKI public key"},  // a build without a key
      {"AAAA", "Failed to decode SPKI public key"},
      {"not base64!", "Base64 decode failed"},
      {TestSigningKey::ec().spki_base64(), "Failed to import public key"},
  };
  for (const auto& [key, message] : cases) {
    SCOPED_TRACE(message);
    TrustedUpdateService service({}, key);
    std::string error;
    EXPECT_FALSE(verify_rs256_signature("x", signature, &error));
    EXPECT_EQ(error, message);
  }
}

TEST(ManifestTimestamps, ShapeAndConversion) {
  std::int64_t seconds = 0;
  EXPECT_TRUE(parse_utc_timestamp("2026-01-01T00:00:00Z", seconds));
  EXPECT_EQ(seconds, qelvo_test::kTestNow);
  // Fractions of a second are accepted and dropped, so .123 leaves the same whole second.
  EXPECT_TRUE(parse_utc_timestamp("2026-01-01T00:00:00.123Z", seconds));
  EXPECT_EQ(seconds, qelvo_test::kTestNow);
  EXPECT_TRUE(parse_utc_timestamp("2025-13-01T00:00:00Z", seconds));  // month 13 carries over
  EXPECT_EQ(seconds, qelvo_test::kTestNow);
  // The shape is strict: a numeric offset, a missing Z, slashes, a space in place of the T and
  // letters in the year are each refused.
  for (const char* bad : {"2026-01-01T00:00:00+01:00", "2026-01-01T00:00:00", "2026/01/01T00:00:00Z",
                          "2026-01-01 00:00:00Z", "xxxx-01-01T00:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_utc_timestamp(bad, seconds));
  }
}

TEST(ManifestDownloadAddresses, HostsAndSchemes) {
  TrustedUpdateService service;
  std::string error;
  EXPECT_TRUE(check_update_download_url("https://DL.Example.TEST/pkg", {}, &error)) << error;
  EXPECT_FALSE(check_update_download_url("http://dl.example.test/pkg", {}, &error));
  EXPECT_EQ(error, "Invalid HTTPS URL in download_url: URL must use HTTPS");
  // A list of blank entries counts as no list, so the built-in hosts still decide: evil.test is
  // refused, while dl2.example.test passes next.
  EXPECT_FALSE(check_update_download_url("https://evil.test/pkg", {" ", ""}, &error));
  EXPECT_EQ(error, "Update download host is not allowed: evil.test");
  EXPECT_TRUE(check_update_download_url("https://dl2.example.test/pkg", {" ", ""}, &error));
  // Entries are trimmed and matched without regard to case. A list with a real entry replaces the
  // built-in hosts instead of adding to them, which is why dl.example.test is refused below.
  EXPECT_TRUE(check_update_download_url("https://mirror.test/p", {" MIRROR.test "}, &error));
  EXPECT_FALSE(check_update_download_url("https://dl.example.test/p", {"mirror.test"}, &error));
  // The caller's field name goes into the message. A scheme other than http or https gets a text
  // of its own, apart from the one for plain http.
  EXPECT_FALSE(require_https_url("ftp://x", "payload.download_url", &error));
  EXPECT_EQ(error, "Invalid HTTPS URL in payload.download_url: URL scheme must be http or https");
}

TEST(ManifestDownloadAddresses, WithoutBuiltInHostsEveryAddressIsRefused) {
  // Drops settings that an earlier test may have left. Having no hosts must mean that none is
  // allowed, not that the limit is off.
  ryn::reset_update_service_for_testing();
  std::string error;
  EXPECT_FALSE(check_update_download_url("https://dl.example.test/pkg", {}, &error));
  EXPECT_EQ(error, "Update download host is not allowed: dl.example.test");
}

TEST(ManifestPredicates, RequiredFileNamesAndDigests) {
  EXPECT_TRUE(is_safe_required_file_name("qelvo_gui"));
  EXPECT_TRUE(is_safe_required_file_name("lib-1.2_x.so"));
  EXPECT_TRUE(is_safe_required_file_name(std::string(128, 'a')));
  // Dot entries, both separators, a colon, a space, a byte outside ASCII, 129 characters and the
  // empty name are refused; 128 characters still pass above.
  for (const std::string& bad : {std::string(".."), std::string("."), std::string("a/b"),
                                std::string("a\\b"), std::string("c:x"), std::string("a b"),
                                std::string("\xc3\xa9"), std::string(129, 'a'), std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_safe_required_file_name(bad));
  }
  // Upper-case digits count, the length must be exactly 64, and one g among 64 characters is
  // enough to refuse.
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'F')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

// The canonical text is what gets signed, so one changed byte, a moved line or an added final
// newline would make existing signatures fail. That is why the whole text is spelled out.
TEST(ManifestCanonicalText, PayloadWithOptionalKeysIsByteExact) {
  json p = qelvo_test::valid_payload("n1");
  // A null value is written as a lone - in the text.
  p["latest_build_id"] = nullptr;
  p["release_notes"] = "line1\nline2";
  p["artifact_kind"] = "installer_update_package";
  p["required_files"] = {"qelvo_gui", "qelvo_updater"};
  // A key the reader does not know neither stops the reading nor appears in the canonical text.
  p["unknown_key"] = "ignored";
  UpdateManifestPayload record;
  std::string error;
  ASSERT_TRUE(read_update_payload(p, record, &error)) << error;
  EXPECT_EQ(canonical_update_payload_text(record),
            "version=1\nendpoint=/v1/update/check\nclient_nonce=n1\nissuer=qelvo-test-issuer-01\n"
            "issued_at=2026-01-01T00:00:00Z\nupdate_available=1\nmandatory=0\nlatest_version=2.0.0\n"
            "latest_build_id=-\nminimum_supported_version=1.0.0\n"
            "download_url=https://dl.example.test/qelvo-2.0.0.tar.gz?sig=1\n"
            "fallback_download_url=-\nsha256=" + std::string(64, 'a') + "\nsize_bytes=1234\n"
            "release_notes=line1\nline2\npublished_at=2025-12-31T12:00:00Z\nchannel=stable\n"
            "platform=linux\narch=x64\nartifact_kind=installer_update_package\n"
            "required_file_count=2\nrequired_file.0=qelvo_gui\nrequired_file.1=qelvo_updater");
}

TEST(ManifestCanonicalText, PayloadWithoutOptionalKeysEndsAfterArch) {
  json p = qelvo_test::valid_payload("n1");
  // An empty string stays distinct from null: nothing follows the equals sign, where null gives -.
  // The two therefore sign differently.
  p["fallback_download_url"] = "";
  p["release_notes"] = "";
  UpdateManifestPayload record;
  ASSERT_TRUE(read_update_payload(p, record, nullptr));
  const std::string text = canonical_update_payload_text(record);
  EXPECT_NE(text.find("\nfallback_download_url=\nsha256="), std::string::npos);
  EXPECT_NE(text.find("\nrelease_notes=\npublished_at="), std::string::npos);
  // Absent optional keys leave no line at all, and no newline follows the last value.
  EXPECT_TRUE(text.ends_with("\nplatform=linux\narch=x64")) << text;
}

TEST(ManifestCanonicalText, ComponentTextsAreByteExact) {
  json first = qelvo_test::valid_component("ai.pack");
  // The helper's component already has one file, so this makes two. models/a.onnx stays ahead of
  // b.bin in the expected text: files keep the array's order and are not sorted.
  first["files"].push_back({{"path", "b.bin"}, {"sha256", std::string(64, 'd')}, {"size_bytes", 7}});
  json second = qelvo_test::valid_component("extra");
  second["fallback_download_url"] = "https://dl2.example.test/extra.zip";
  second["required"] = true;
  second["files"].push_back({{"path", "c/d.txt"}, {"sha256", std::string(64, 'e')}, {"size_bytes", 8}});
  ComponentManifestPayload payload;
  std::string error;
  ASSERT_TRUE(read_component_payload(qelvo_test::component_payload("n1", {first, second}), payload,
                                     &error))
      << error;
  const std::string b(64, 'b'), c(64, 'c'), d(64, 'd'), e(64, 'e');
  EXPECT_EQ(canonical_component_payload_text(payload),
            "version=1\nendpoint=/v1/update/check\nclient_nonce=n1\nissuer=qelvo-test-issuer-01\n"
            "issued_at=2026-01-01T00:00:00Z\ncomponent_count=2\n"
            "component.0.id=ai.pack\ncomponent.0.version=1.0\ncomponent.0.display_name=Pack ai.pack\n"
            "component.0.install_dir=components/ai.pack\n"
            "component.0.download_url=https://dl.example.test/ai.pack.zip\n"
            "component.0.fallback_download_url=-\ncomponent.0.sha256=" + b + "\n"
            "component.0.size_bytes=10\ncomponent.0.required=0\ncomponent.0.file_count=2\n"
            "component.0.file.0.path=models/a.onnx\ncomponent.0.file.0.sha256=" + c + "\n"
            "component.0.file.0.size_bytes=5\ncomponent.0.file.1.path=b.bin\n"
            "component.0.file.1.sha256=" + d + "\ncomponent.0.file.1.size_bytes=7\n"
            "component.1.id=extra\ncomponent.1.version=1.0\ncomponent.1.display_name=Pack extra\n"
            "component.1.install_dir=components/extra\n"
            "component.1.download_url=https://dl.example.test/extra.zip\n"
            "component.1.fallback_download_url=https://dl2.example.test/extra.zip\n"
            "component.1.sha256=" + b + "\ncomponent.1.size_bytes=10\ncomponent.1.required=1\n"
            "component.1.file_count=2\ncomponent.1.file.0.path=models/a.onnx\n"
            "component.1.file.0.sha256=" + c + "\ncomponent.1.file.0.size_bytes=5\n"
            "component.1.file.1.path=c/d.txt\ncomponent.1.file.1.sha256=" + e + "\n"
            "component.1.file.1.size_bytes=8");
  // The record still holds two components from above, so the reader has to empty it. The text then
  // ends with the count.
  ASSERT_TRUE(read_component_payload(qelvo_test::component_payload("n1", json::array()), payload,
                                     nullptr));
  EXPECT_TRUE(canonical_component_payload_text(payload).ends_with("\ncomponent_count=0"));
}

class SignedManifestVerification : public ::testing::Test {
 protected:
  bool verify(const json& envelope, std::string& error) {
    // Old entries are planted in both lists. Without them, an empty list after a failure would not
    // show that the verifier clears what it was given.
    result_ = UpdateCheckResult{};
    result_.required_files = {"stale"};
    result_.components.resize(1);
    return verify_signed_update_manifest(envelope.dump(), qelvo_test::test_expectations(kNonce),
                                         result_, &error);
  }
  TrustedUpdateService service_;
  UpdateCheckResult result_;
};

TEST_F(SignedManifestVerification, AcceptedAnswerFillsTheResult) {
  json p = qelvo_test::valid_payload(kNonce);
  // The closing line break must come through untouched, since the notes are part of the signed
  // text.
  p["release_notes"] = "First line\nSecond line\r\n";
  p["required_files"] = {"qelvo_gui"};
  p["distribution_mode"] = "archive";
  // An unknown nested value must not disturb the signature, as it does not enter the canonical
  // text.
  p["something_new"] = {{"nested", true}};
  const json components =
      qelvo_test::component_payload(kNonce, json::array({qelvo_test::valid_component("ai.pack")}));
  std::string error;
  ASSERT_TRUE(verify(qelvo_test::signed_envelope(p, components), error)) << error;
  EXPECT_TRUE(result_.manifest_verified);
  EXPECT_TRUE(result_.update_available);
  EXPECT_EQ(result_.latest_version, "2.0.0");
  EXPECT_EQ(result_.latest_build_id, "b7");
  EXPECT_EQ(result_.release_notes, "First line\nSecond line\r\n");
  EXPECT_EQ(result_.size_bytes, 1234);
  EXPECT_EQ(result_.artifact_kind, "installer_update_package");
  EXPECT_EQ(result_.distribution_mode, "archive");
  EXPECT_EQ(result_.required_files, std::vector<std::string>{"qelvo_gui"});
  // Exactly one: the entry planted by verify() is replaced, not kept beside the new one.
  ASSERT_EQ(result_.components.size(), 1u);
  EXPECT_EQ(result_.components[0].install_dir, "components/ai.pack");
  ASSERT_EQ(result_.components[0].files.size(), 1u);
  EXPECT_EQ(result_.components[0].files[0].path, "models/a.onnx");
}

TEST_F(SignedManifestVerification, FailureTextsInTheOrderOfTheChecks) {
  using Change = std::function<void(json& payload, json& envelope)>;
  // A fault placed before signing has a matching signature, so its message must come from a check
  // of the content. A flip of mandatory after signing leaves a well-formed payload that the
  // signature alone gives away.
  struct Case {
    Change before_signing;  // the service signed this
    Change after_signing;   // changed on the way
    const char* message;
  };
  const auto none = [](json&, json&) {};
  // Some rows break two rules and so pin the order: an endpoint of 65 letters is also the wrong
  // endpoint, but its length is reported. Case matters for the algorithm name, while Qelvo_gui and
  // qelvo_GUI count as duplicates. An issued_at ending in +00:00 names the same instant as one
  // ending in Z and is still refused. With the clock at midnight, 23:49:59 is 601 s old and
  // 00:05:01 is 301 s ahead, one second past either limit.
  const std::vector<Case> cases = {
      {none, [](json&, json& e) { e = json::array(); }, "JSON root must be an object"},
      {none, [](json&, json& e) { e.erase("payload"); }, "Missing payload in signed update manifest"},
      {none, [](json&, json& e) { e["payload"] = "x"; }, "Missing payload object"},
      {[](json& p, json&) { p["version"] = 1.0; }, none, "Missing/invalid integer field: version"},
      {[](json& p, json&) { p.erase("latest_build_id"); }, none,
       "Missing nullable string field: latest_build_id"},
      {[](json& p, json&) { p["size_bytes"] = -1; }, none, "Negative value in field: size_bytes"},
      {[](json& p, json&) { p["artifact_kind"] = nullptr; }, none,
       "Invalid optional string field: artifact_kind"},
      {[](json& p, json&) { p["endpoint"] = std::string(65, 'e'); }, none,
       "Field too long: payload.endpoint"},
      {[](json& p, json&) { p["artifact_kind"] = "zip"; }, none, "Unknown update artifact_kind"},
      {[](json& p, json&) { p["distribution_mode"] = "portable"; }, none,
       "Unknown update distribution_mode"},
      {[](json& p, json&) { p["required_files"] = {"../x"}; }, none,
       "Unsafe update required_files entry"},
      {[](json& p, json&) { p["required_files"] = {"Qelvo_gui", "qelvo_GUI"}; }, none,
       "Duplicate update required_files entry"},
      {[](json& p, json&) { p["required_files"] = json::array(); }, none,
       "Invalid optional string array size: required_files"},
      {none, [](json&, json& e) { e.erase("signature"); }, "Missing signature object"},
      {none, [](json&, json& e) { e["signature"].erase("key_id"); },
       "Missing/invalid string field: key_id"},
      {none, [](json&, json& e) { e["signature"]["value"] = std::string(8193, 'A'); },
       "Field too long: signature.value"},
      {none, [](json&, json& e) { e["signature"]["algorithm"] = "rs256"; },
       "Unexpected signature algorithm"},
      {none, [](json&, json& e) { e["signature"]["canonicalization"] = "ryn-update-components-v1"; },
       "Unexpected signature canonicalization"},
      {none, [](json&, json& e) { e["signature"]["key_id"] = "other"; }, "Unexpected signing key id"},
      {[](json& p, json&) { p["version"] = 2; }, none, "Unsupported signed update manifest version"},
      {[](json& p, json&) { p["issuer"] = "someone-else"; }, none,
       "Signed update manifest issuer mismatch"},
      {[](json& p, json&) { p["endpoint"] = "/v1/other"; }, none,
       "Signed update manifest endpoint mismatch"},
      {[](json& p, json&) { p["client_nonce"] = "replayed"; }, none,
       "Signed update manifest nonce mismatch"},
      {[](json& p, json&) { p["platform"] = "windows"; }, none,
       "Signed update manifest platform mismatch"},
      {[](json& p, json&) { p["arch"] = "arm64"; }, none, "Signed update manifest arch mismatch"},
      {[](json& p, json&) { p["issued_at"] = "2026-01-01T00:00:00+00:00"; }, none,
       "Invalid issued_at format"},
      {[](json& p, json&) { p["issued_at"] = "2025-12-31T23:49:59Z"; }, none,
       "Signed update manifest is stale"},
      {[](json& p, json&) { p["issued_at"] = "2026-01-01T00:05:01Z"; }, none,
       "Signed update manifest is outside future clock-skew window"},
      {none, [](json& p, json& e) { e["payload"]["mandatory"] = !p["mandatory"].get<bool>(); },
       "Signature verification failed"},
      {[](json& p, json&) { p["download_url"] = "http://dl.example.test/x"; }, none,
       "Invalid HTTPS URL in payload.download_url: URL must use HTTPS"},
      {[](json& p, json&) { p["download_url"] = "https://elsewhere.test/x"; }, none,
       "Update download host is not allowed: elsewhere.test"},
      {[](json& p, json&) {
         // Even without an update on offer, an address that is not empty is held to the allowed
         // hosts.
         p["update_available"] = false;
         p["download_url"] = "https://elsewhere.test/x";
       },
       none, "Update download host is not allowed: elsewhere.test"},
      {[](json& p, json&) { p["fallback_download_url"] = "https://elsewhere.test/x"; }, none,
       "Update download host is not allowed: elsewhere.test"},
      {[](json& p, json&) { p["sha256"] = std::string(63, 'a'); }, none, "Invalid sha256"},
      {[](json& p, json&) { p["size_bytes"] = 1073741825; }, none, "Invalid size_bytes"},
      {[](json& p, json&) { p["size_bytes"] = 0; }, none, "Invalid size_bytes"},
      {[](json& p, json&) { p["published_at"] = "yesterday"; }, none, "Invalid published_at"},
      {none, [](json&, json& e) { e["component_payload"] = {{"version", 1}}; },
       "Component manifest payload/signature mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    json payload = qelvo_test::valid_payload(kNonce);
    // Fills the second parameter, as no envelope exists before signing; what a row writes here is
    // lost.
    json unused;
    c.before_signing(payload, unused);
    // Signing stands between the two changes. Done earlier, it would turn faults that are found
    // after the signature check into signature failures.
    json envelope = qelvo_test::signed_envelope(payload);
    c.after_signing(payload, envelope);
    std::string error;
    EXPECT_FALSE(verify(envelope, error));
    EXPECT_EQ(error, c.message);
    // A refused answer must not look verified, and none of the planted entries may remain.
    EXPECT_FALSE(result_.manifest_verified);
    EXPECT_TRUE(result_.required_files.empty());
    EXPECT_TRUE(result_.components.empty());
  }
}

TEST_F(SignedManifestVerification, ComponentFailureTextsInTheOrderOfTheChecks) {
  using Change = std::function<void(json& components, json& envelope)>;
  struct Case {
    Change before_signing;
    Change after_signing;
    const char* message;
  };
  const auto none = [](json&, json&) {};
  // Gives a reference to the first component inside the document. Without the stated return type
  // the lambda would return a copy and the edits would be lost.
  const auto component = [](json& c) -> json& { return c["components"][0]; };
  // Positions in messages count from 0, so component.0.file.1 is the second file of the first
  // component. An id of AI with components/ai is refused: the directory must repeat the id in the
  // same case. A null signature beside a payload counts as half a pair. The main manifest's
  // canonicalization name is refused here, which keeps one kind of signature from standing in for
  // the other.
  const std::vector<Case> cases = {
      {none, [](json&, json& e) { e["component_signature"] = nullptr; },
       "Component manifest payload/signature mismatch"},
      {none, [](json&, json& e) { e["component_payload"] = 5; }, "Missing component_payload object"},
      {[](json& c, json&) { c["issuer"] = 3; }, none, "Missing/invalid string field: issuer"},
      {[](json& c, json&) { c["issued_at"] = std::string(65, '1'); }, none,
       "Field too long: component_payload.issued_at"},
      {[](json& c, json&) { c.erase("components"); }, none, "Missing component_payload.components"},
      {[](json& c, json&) {
         // Ids run from c0 to c64, which makes 65 distinct components, so the count is the one
         // thing wrong.
         c["components"] = json::array();
         for (int i = 0; i < 65; ++i)
           c["components"].push_back(qelvo_test::valid_component("c" + std::to_string(i)));
       },
       none, "Too many update components"},
      {[&](json& c, json&) { component(c) = 1; }, none, "Missing component object"},
      {[&](json& c, json&) { component(c)["id"] = "a b"; }, none, "Unsafe component id"},
      {[&](json& c, json&) { component(c)["id"] = "AI"; component(c)["install_dir"] = "components/ai"; },
       none, "Component install_dir must be components/<id>"},
      {[&](json& c, json&) { component(c)["display_name"] = std::string(65, 'n'); }, none,
       "Field too long: component.display_name"},
      {[&](json& c, json&) { component(c)["download_url"] = "http://dl.example.test/a"; }, none,
       "Invalid HTTPS URL in component.download_url: URL must use HTTPS"},
      {[&](json& c, json&) { component(c)["sha256"] = "x"; }, none, "Invalid component sha256"},
      {[&](json& c, json&) { component(c)["size_bytes"] = 0; }, none, "Invalid component size_bytes"},
      {[&](json& c, json&) { component(c)["files"] = json::array(); }, none,
       "Invalid component file count"},
      {[&](json& c, json&) {
         // Appended behind the helper's good file, so the message must name index 1. A slash is
         // allowed in these paths, a colon is not.
         component(c)["files"].push_back({{"path", "a:b"}, {"sha256", std::string(64, 'c')},
                                          {"size_bytes", 1}});
       },
       none, "Unsafe component file path: component.0.file.1"},
      {[&](json& c, json&) { component(c)["files"][0]["path"] = "x/../y"; }, none,
       "Unsafe component file path: component.0.file.0"},
      {[&](json& c, json&) { component(c)["files"][0]["sha256"] = "z"; }, none,
       "Invalid component file sha256: component.0.file.0"},
      {[&](json& c, json&) { component(c)["files"][0]["size_bytes"] = 1073741825; }, none,
       "Invalid component file size_bytes: component.0.file.0"},
      {none, [](json&, json& e) { e["component_signature"].erase("value"); },
       "Missing/invalid string field: value"},
      {none, [](json&, json& e) { e["component_signature"]["algorithm"] = "RS512"; },
       "Unexpected component signature algorithm"},
      {none, [](json&, json& e) { e["component_signature"]["canonicalization"] = "ryn-update-manifest-v1"; },
       "Unexpected component signature canonicalization"},
      {none, [](json&, json& e) { e["component_signature"]["key_id"] = "k"; },
       "Unexpected component signing key id"},
      {[](json& c, json&) { c["version"] = 3; }, none, "Unsupported signed component manifest version"},
      {[](json& c, json&) { c["issuer"] = "x"; }, none, "Signed component manifest issuer mismatch"},
      {[](json& c, json&) { c["endpoint"] = "/x"; }, none, "Signed component manifest endpoint mismatch"},
      {[](json& c, json&) { c["client_nonce"] = "x"; }, none, "Signed component manifest nonce mismatch"},
      {[](json& c, json&) { c["issued_at"] = "2026-01-01"; }, none, "Invalid component issued_at format"},
      {[](json& c, json&) { c["issued_at"] = "2025-12-31T23:49:59Z"; }, none,
       "Signed component manifest is stale"},
      {[](json& c, json&) { c["issued_at"] = "2026-01-01T00:05:01Z"; }, none,
       "Signed component manifest is outside future clock-skew window"},
      {[&](json& c, json&) { component(c)["fallback_download_url"] = "https://other.test/a"; }, none,
       "Update download host is not allowed: other.test"},
      {none, [](json&, json& e) { e["component_payload"]["components"][0]["required"] = true; },
       "Signature verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    json components =
        qelvo_test::component_payload(kNonce, json::array({qelvo_test::valid_component("ai.pack")}));
    json unused;
    c.before_signing(components, unused);
    // The main payload is valid and signed as well, so it cannot be the cause of a failure.
    json envelope = qelvo_test::signed_envelope(qelvo_test::valid_payload(kNonce), components);
    c.after_signing(components, envelope);
    std::string error;
    EXPECT_FALSE(verify(envelope, error));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(result_.components.empty());
  }
}

TEST_F(SignedManifestVerification, FreshnessWindowEndsAreAccepted) {
  struct Case {
    std::int64_t offset;  // issued_at relative to now
    bool ok;
  };
  // An answer may be up to 600 s old and up to 300 s ahead, both ends included; one more second is
  // refused.
  for (const Case c : {Case{-600, true}, Case{-601, false}, Case{300, true}, Case{301, false}}) {
    SCOPED_TRACE(c.offset);
    // The clock moves the opposite way for the same distance: with -600 it stands 600 s after the
    // stamp.
    service_.now = qelvo_test::kTestNow - c.offset;  // the stamps stay at kTestNowText
    std::string error;
    // Payload alone, then a fresh payload with the component manifest at the edge.
    EXPECT_EQ(verify(qelvo_test::signed_envelope(qelvo_test::valid_payload(kNonce)), error), c.ok)
        << error;
    // Back to the time of the main payload's stamp, so that in the second half the component stamp
    // alone is at the edge.
    service_.now = qelvo_test::kTestNow;
    json components = qelvo_test::component_payload(kNonce, json::array());
    const std::int64_t stamp = qelvo_test::kTestNow + c.offset;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", [&] {
      // Static because strftime reads through the returned pointer after the lambda has ended; an
      // ordinary local would be gone by then.
      static std::tm tm;
      const std::time_t t = static_cast<std::time_t>(stamp);
      gmtime_r(&t, &tm);
      return &tm;
    }());
    // With 300 the text is 2026-01-01T00:05:00Z, with -600 it is 2025-12-31T23:50:00Z.
    components["issued_at"] = text;
    EXPECT_EQ(verify(qelvo_test::signed_envelope(qelvo_test::valid_payload(kNonce), components), error),
              c.ok)
        << error;
  }
}

TEST_F(SignedManifestVerification, ComponentCountAndNullParts) {
  json many = json::array();
  // Exactly 64 is the largest accepted count; 65 fail in the table above.
  for (int i = 0; i < 64; ++i) many.push_back(qelvo_test::valid_component("c" + std::to_string(i)));
  std::string error;
  ASSERT_TRUE(verify(qelvo_test::signed_envelope(qelvo_test::valid_payload(kNonce),
                                                 qelvo_test::component_payload(kNonce, many)),
                     error))
      << error;
  EXPECT_EQ(result_.components.size(), 64u);
  json both_null = qelvo_test::signed_envelope(qelvo_test::valid_payload(kNonce));
  // Null in both places means that no component manifest was sent, while null in one of them is an
  // error. The component planted by verify() must still go.
  both_null["component_payload"] = nullptr;
  both_null["component_signature"] = nullptr;
  ASSERT_TRUE(verify(both_null, error)) << error;
  EXPECT_TRUE(result_.components.empty());
}

TEST_F(SignedManifestVerification, NoUpdateWithEmptyAddressIsAccepted) {
  json p = qelvo_test::valid_payload(kNonce);
  // With no update on offer, address and digest may be empty and the size 0. That same size is
  // refused when an update is offered.
  p["update_available"] = false;
  p["download_url"] = "";
  p["sha256"] = "";
  p["size_bytes"] = 0;
  std::string error;
  EXPECT_TRUE(verify(qelvo_test::signed_envelope(p), error)) << error;
}

TEST(SignedManifestExpectationsCheck, IncompleteExpectationsAreRefusedFirst) {
  UpdateCheckResult result;
  std::string error;
  // The missing nonce is reported before the body is looked at; {} would otherwise fail for its
  // absent payload. No service is set up here, as neither call gets far enough to need one.
  SignedManifestExpectations e = qelvo_test::test_expectations("");
  EXPECT_FALSE(verify_signed_update_manifest("{}", e, result, &error));
  EXPECT_EQ(error, "Signed update manifest expectations are incomplete");
  e.client_nonce = "n";
  // One byte over 256 KiB. The length is tested before parsing, since a body of spaces would
  // otherwise give a parse error.
  EXPECT_FALSE(verify_signed_update_manifest(std::string(262145, ' '), e, result, &error));
  EXPECT_EQ(error, "JSON body exceeds maximum allowed size");
}

}  // namespace
