/*
 * Tests the path of release notes from JSON text or a file to the words shown to the user. The
 * first tests change one valid document and expect an exact error, or load files and compare the
 * log lines as well. The later ones start from filled-in records and pin the language choice, the
 * remaining-time format, the status and policy phrases and the complete notice built from them.
 * Exact strings are compared almost throughout, so a change of wording in the update code has to
 * be made here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "support/temp_dir.h"
#include "update/release_notes.h"

namespace {

using namespace ryn;
using nlohmann::json;

// The valid document from which the parser tests start. It covers both forms of a text field:
// title is an object with language keys, body a bare string.
const json kNotes = {{"schema_version", 1},
                     {"version", "2.0.0"},
                     {"build_id", "b7"},
                     {"title", {{"en", "New"}, {"ru", "Новое"}}},
                     {"body", "Line one\nLine two"}};

// Collects log lines for as long as it lives. The sink holds this, so the destructor unregisters
// it before the members go away, and the mutex member rules out copies. Locking lets lines arrive
// from another thread.
class LineCapture {
 public:
  LineCapture() {
    id_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LineCapture() { Logger::instance().remove_sink(id_); }
  std::size_t count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    // Adds 1 for a line that contains the text, however often it occurs there.
    for (const std::string& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(ReleaseNotesParse, MessagesTable) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* error;  // empty: accepted
  };
  // A whole number written as 2.0 is refused by its type, while 7 is accepted, so higher versions
  // pass. Both 2^32 + 1 and -(2^32) + 1 would become 1 if cut to 32 bits. A title in de alone
  // counts as having no text. The mojibake bytes are well-formed UTF-8, but they are the encoding
  // of an already encoded é (c3 a9), and that is what the parser must notice.
  const std::vector<Case> cases = {
      {"fraction", [](json& d) { d["schema_version"] = 2.0; },
       "Missing or invalid release-notes schema_version."},
      {"zero", [](json& d) { d["schema_version"] = 0; }, "Unsupported release-notes schema_version."},
      {"negative", [](json& d) { d["schema_version"] = -3; }, "Unsupported release-notes schema_version."},
      // Beyond 32 bits: refused, never narrowed onto a supported version.
      {"2^32 + 1", [](json& d) { d["schema_version"] = 4294967297u; },
       "Unsupported release-notes schema_version."},
      {"-(2^32) + 1", [](json& d) { d["schema_version"] = -4294967295; },
       "Unsupported release-notes schema_version."},
      {"seven", [](json& d) { d["schema_version"] = 7; }, ""},
      {"no version", [](json& d) { d.erase("version"); }, "Missing release-notes version."},
      {"numeric build", [](json& d) { d["build_id"] = 5; }, "Missing release-notes build_id."},
      {"empty build", [](json& d) { d["build_id"] = ""; },
       "Release-notes version/build_id must be non-empty."},
      {"title de only", [](json& d) { d["title"] = {{"de", "Neu"}}; },
       "Release-notes field 'title' does not contain any non-empty text."},
      {"numeric title", [](json& d) { d["title"] = 5; },
       "Release-notes field 'title' must be either string or object with language keys."},
      {"empty title text", [](json& d) { d["title"] = ""; },
       "Release-notes field 'title' does not contain any non-empty text."},
      {"no body", [](json& d) { d.erase("body"); }, "Missing required release-notes field: body"},
      {"mojibake", [](json& d) { d["body"] = {{"fr", "caf\xc3\x83\xc2\xa9"}}; },
       "Release-notes field 'body' key 'fr' contains invalid UTF-8 text."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = kNotes;
    c.change(doc);
    ReleaseNotes notes;
    // Planted so that an accepted row, whose expected text is empty, proves that success clears an
    // old error.
    std::string error = "stale";
    // ASCII-escaped, so that only the decoded field can hold the double-encoded bytes.
    EXPECT_EQ(parse_release_notes_json(doc.dump(-1, ' ', true), notes, &error),
              std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
  }
  ReleaseNotes notes;
  std::string error;
  // An array is valid JSON, so it fails at the first required field and not as a syntax error,
  // unlike the lone brace below.
  EXPECT_FALSE(parse_release_notes_json("[1]", notes, &error));
  EXPECT_EQ(error, "Missing or invalid release-notes schema_version.");
  EXPECT_FALSE(parse_release_notes_json("{", notes, &error));
  EXPECT_EQ(error, "Cannot parse release notes JSON.");
}

TEST(ReleaseNotesParse, DoubleEncodedObjectOnlyThroughTheTextReader) {
  // The inner dump gives the notes as text, and the outer one makes that text a JSON string
  // literal. parse_release_notes_text unwraps it; the plain parser and the file loader refuse it.
  const std::string wrapped = json(kNotes.dump()).dump();
  ReleaseNotes notes;
  std::string error;
  EXPECT_FALSE(parse_release_notes_json(wrapped, notes, &error));
  EXPECT_TRUE(parse_release_notes_text(wrapped, notes, &error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(notes.body.default_text, "Line one\nLine two");

  qelvo_test::TempDir dir("qelvo_notes");
  std::ofstream(dir.file("release_notes.json")) << wrapped;
  EXPECT_FALSE(load_release_notes(dir.file("release_notes.json"), notes, &error));
  // A fault inside the wrapped document must be reported with its own message, not as a failure to
  // unwrap.
  json inner_bad = kNotes;
  inner_bad["version"] = "";
  EXPECT_FALSE(parse_release_notes_text(json(inner_bad.dump()).dump(), notes, &error));
  EXPECT_EQ(error, "Release-notes version/build_id must be non-empty.");
}

TEST(ReleaseNotesLoad, FileFailuresAndTheirLogLines) {
  qelvo_test::TempDir dir("qelvo_notes");
  LineCapture log;
  ReleaseNotes notes;
  std::string error;
  const std::string missing = dir.file("release_notes.json");
  EXPECT_FALSE(load_release_notes(missing, notes, &error));
  EXPECT_EQ(error, "Cannot open release notes file: " + missing);
  // A missing file is reported to the caller but leaves no line in the log, unlike the failures
  // that follow.
  EXPECT_EQ(log.count("ReleaseNotes:"), 0u);

  // A file without content is reported as invalid UTF-8, not as broken JSON.
  std::ofstream(dir.file("empty.json")).close();
  EXPECT_FALSE(load_release_notes(dir.file("empty.json"), notes, &error));
  EXPECT_EQ(error, "Release notes file is not valid UTF-8.");
  EXPECT_EQ(log.count("[ERROR] ReleaseNotes: invalid UTF-8 in '" + dir.file("empty.json") + "'"), 1u);

  // The caller gets the exact reason, while the log line just names the file and the failed step.
  std::ofstream(dir.file("bad.json")) << R"({"schema_version":0})";
  EXPECT_FALSE(load_release_notes(dir.file("bad.json"), notes, &error));
  EXPECT_EQ(error, "Unsupported release-notes schema_version.");
  EXPECT_EQ(log.count("[ERROR] ReleaseNotes: JSON parse failed for '" + dir.file("bad.json") + "'"), 1u);

  // A directory exists but cannot be read as a file. The reason is not spelled out here, so the
  // log line is compared with the returned error instead.
  std::filesystem::create_directory(dir.file("folder.json"));
  EXPECT_FALSE(load_release_notes(dir.file("folder.json"), notes, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(log.count("[ERROR] ReleaseNotes: cannot read '" + dir.file("folder.json") + "': " + error), 1u);

  std::ofstream(dir.file("good.json")) << kNotes.dump();
  EXPECT_TRUE(load_release_notes(dir.file("good.json"), notes, &error)) << error;
  BuildIdentity id{"2.0.0", "b7", "stable", "linux", "x64"};
  EXPECT_TRUE(release_notes_match_build(notes, id));
  // The version still matches; a different build_id alone is enough to refuse.
  id.build_id = "b8";
  EXPECT_FALSE(release_notes_match_build(notes, id));
}

TEST(ReleaseNotesText, LanguageChoiceAndRemainingTime) {
  // When the chosen language has no text, English is tried first, then Chinese, then Russian.
  LocalizedText en_ru;
  en_ru.en = "en";
  en_ru.ru = "ru";
  EXPECT_EQ(select_localized_text(en_ru, UiLanguage::Russian), "ru");
  EXPECT_EQ(select_localized_text(en_ru, UiLanguage::French), "en");
  LocalizedText ru_zh;
  ru_zh.ru = "ru";
  ru_zh.zh = "zh";
  EXPECT_EQ(select_localized_text(ru_zh, UiLanguage::English), "zh");
  // A value outside the known languages must follow the same fallback order and still find a text.
  EXPECT_EQ(select_localized_text(ru_zh, static_cast<UiLanguage>(42)), "zh");
  LocalizedText ru_only;
  ru_only.ru = "ru";
  EXPECT_EQ(select_localized_text(ru_only, UiLanguage::English), "ru");

  // Minutes are rounded up: 59 s shows as 0h 01m and 3601 s as 1h 01m, so 0h 00m appears when no
  // time is left. Hours are not split into days, so 86400 s gives 24h 00m.
  struct Case {
    std::uint64_t seconds;
    const char* en;
    const char* ru;
  };
  for (const Case c : {Case{0, "0h 00m", "0ч 00м"}, Case{59, "0h 01m", "0ч 01м"},
                       Case{3600, "1h 00m", "1ч 00м"}, Case{3601, "1h 01m", "1ч 01м"},
                       Case{86400, "24h 00m", "24ч 00м"}}) {
    MandatoryUpdateGraceState grace;
    grace.remaining_seconds = c.seconds;
    EXPECT_EQ(format_remaining_active_time(grace, UiLanguage::English), c.en);
    EXPECT_EQ(format_remaining_active_time(grace, UiLanguage::Russian), c.ru);
  }
}

TEST(ReleaseNotesText, StatusAndPolicyIdsForEveryKind) {
  // The kind picks the phrase and the two flags refine it. In a blocked state newer_build changes
  // the status but not the policy; with an available update, mandatory changes both.
  struct Case {
    UpdateGuardKind kind;
    bool mandatory;
    bool newer_build;
    const char* status;
    const char* policy;
  };
  const Case cases[] = {
      {UpdateGuardKind::up_to_date, false, false, "No update available.", "Up to date"},
      {UpdateGuardKind::update_available, true, false,
       "A mandatory update is available with time remaining.", "Mandatory update (grace period active)"},
      {UpdateGuardKind::update_available, false, true, "A newer build of this version is available.",
       "Optional update available"},
      {UpdateGuardKind::update_available, false, false, "An update is available.",
       "Optional update available"},
      {UpdateGuardKind::mandatory_blocked, true, true, "A newer build of this version is required.",
       "Mandatory update (RIP blocked)"},
      {UpdateGuardKind::mandatory_blocked, true, false, "A mandatory update is required before RIP.",
       "Mandatory update (RIP blocked)"},
      {UpdateGuardKind::check_unavailable, false, false, "Update check unavailable; RIP and printing go on.",
       "Check unavailable (using current version)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    UpdateGuardResult g;
    g.kind = c.kind;
    g.grace.mandatory = c.mandatory;
    g.decision.newer_build = c.newer_build;
    EXPECT_EQ(update_check_status_message(g, UiLanguage::English), c.status);
    EXPECT_EQ(update_policy_text(g, UiLanguage::English), c.policy);
  }
}

class ReleaseNotice : public ::testing::Test {
 protected:
  const BuildIdentity identity_{"1.9.0", "b1", "stable", "linux", "x64"};
};

// With no guard result the notice is just two lines. Lines are joined by \r\n, with none after the
// last.
TEST_F(ReleaseNotice, WithoutAGuard) {
  EXPECT_EQ(build_release_notice_text(identity_, std::nullopt, UiLanguage::English),
            "Current: 1.9.0 (build b1)\r\nLast check: not started.");
}

TEST_F(ReleaseNotice, BlockedSameVersionRebuild) {
  UpdateGuardResult g;
  g.kind = UpdateGuardKind::mandatory_blocked;
  g.allowed = false;
  g.result.ok = true;
  g.result.update_available = true;
  // The same version as the running one with build b2 against b1, which is what brings in the
  // closing note.
  g.result.latest_version = "1.9.0";
  g.result.latest_build_id = "b2";
  g.result.download_url = "https://dl.example.test/p";
  g.result.sha256 = std::string(64, 'a');
  g.decision.newer_build = true;
  g.grace.mandatory = true;
  // Zero is still printed, as the time line belongs to a mandatory update and not to a positive
  // rest.
  g.grace.remaining_seconds = 0;
  EXPECT_EQ(build_release_notice_text(identity_, g, UiLanguage::English),
            "Current: 1.9.0 (build b1)\r\nLatest: 1.9.0 (build b2)\r\n"
            "Policy: Mandatory update (RIP blocked)\r\n"
            "Status: A newer build of this version is required.\r\n"
            "Active time remaining: 0h 00m\r\nPayload metadata: ready.\r\n"
            "Note: same-version rebuild; newer build_id is required.");
}

TEST_F(ReleaseNotice, OfferWithoutDigestAndFailedChecks) {
  UpdateGuardResult offer;
  offer.kind = UpdateGuardKind::update_available;
  offer.result.ok = true;
  offer.result.update_available = true;
  offer.result.latest_version = "2.0.0";
  offer.result.download_url = "https://dl.example.test/p";
  EXPECT_EQ(build_release_notice_text(identity_, offer, UiLanguage::English),
            "Current: 1.9.0 (build b1)\r\nLatest: 2.0.0 (build <none>)\r\n"
            "Policy: Optional update available\r\nStatus: An update is available.\r\n"
            "Payload metadata: incomplete (download_url/sha256 missing).");

  // Nothing but the kind is set, so placeholders stand for the version, the build and the error
  // text.
  UpdateGuardResult failed;
  failed.kind = UpdateGuardKind::check_unavailable;
  EXPECT_EQ(build_release_notice_text(identity_, failed, UiLanguage::English),
            "Current: 1.9.0 (build b1)\r\nLatest: <unknown> (build <none>)\r\n"
            "Policy: Check unavailable (using current version)\r\n"
            "Status: Update check unavailable; RIP and printing go on.\r\n"
            "Check error: <unknown> transport/parse error [Error ID: QELVO-UPDATE-CHECK-FAILED]");
}

TEST_F(ReleaseNotice, RussianWhereTheCatalogueHasIt) {
  UpdateGuardResult g;
  g.kind = UpdateGuardKind::update_available;
  g.grace.mandatory = true;
  // The version is set in the grace state and not in the result, and the notice must still show
  // it.
  g.grace.latest_version = "2.0.0";
  // 4000 s are 66 minutes and 40 seconds, rounded up to 67, hence 1ч 07м below.
  g.grace.remaining_seconds = 4000;
  g.result.error = "HTTP 503";
  const std::string text = build_release_notice_text(identity_, g, UiLanguage::Russian);
  // Several searches start at the colon, so they pin the translated values and leave the wording
  // of the labels open.
  EXPECT_NE(text.find("2.0.0 (build <нет>)"), std::string::npos) << text;
  EXPECT_NE(text.find(": Обязательное обновление (льготный период)\r\n"), std::string::npos);
  EXPECT_NE(text.find(": Доступно обязательное обновление; срок ещё не истёк.\r\n"), std::string::npos);
  EXPECT_NE(text.find("Оставшееся время: 1ч 07м\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with(": HTTP 503 [Error ID: QELVO-UPDATE-CHECK-FAILED]"));
}

}  // namespace
