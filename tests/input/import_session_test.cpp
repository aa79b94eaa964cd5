// The import session with fake runtime callbacks: classification of paths, rows and their
// titles, nests, selection, operator messages and trace lines, all in the order they happen.
#include "input/import/import_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/rip_cancelled_error.h"
#include "input/import/import_cache.h"
#include "pdf_fixture.h"
#include "support/import_preparation_hold.h"
#include "support/wait_until.h"
#include "test_util.h"
#include "zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using ryn::gui::FileImportSpec;
using ryn::gui::NewNestMembers;
using ryn::gui::runtime::kNestMembersListedOpen;
using ryn::gui::runtime::ProductGuiImportSession;
using ryn::gui::runtime::ProductGuiImportSessionCallbacks;
using ryn::gui::runtime::ProductGuiImportSessionServices;
using ryn::gui::runtime::ProductGuiImportSessionSettings;

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

std::string stem(const std::string& path) { return fs::path(path).stem().string(); }

// Records every callback, in order, as one line each.
struct FakeRuntime {
  std::vector<std::string> events;
  ProductGuiImportSessionSettings settings;
  std::string focus;
  bool first_only = false;
  int next_id = 1;
  std::function<ryn::ZipExtractResult(const std::string&)> extract;

  ProductGuiImportSessionCallbacks callbacks() {
    ProductGuiImportSessionCallbacks c;
    c.import_settings = [this] {
      events.push_back("settings");
      return settings;
    };
    c.import_metrics = [this] {
      return ryn::gui::runtime::ProductGuiImportSessionMetrics{
          static_cast<std::uint64_t>(next_id - 1), 7, 2};
    };
    c.add_file_row = [this](const FileImportSpec& spec) -> std::optional<std::string> {
      if (spec.title == "refused.png") return std::nullopt;
      events.push_back("row " + spec.title + " [" + std::to_string(spec.page_index) + "/" +
                       std::to_string(spec.page_count) + "]");
      return "file:" + std::to_string(next_id++);
    };
    c.move_rows_to_new_nest = [this](const std::vector<std::string>& ids, const std::string& title,
                                     bool expanded, bool refresh) {
      events.push_back("nest " + title + " {" + join(ids) + "} " +
                       (expanded ? "expanded" : "collapsed") + (refresh ? " refresh" : ""));
      return std::vector<std::string>{"nest:1"};
    };
    c.focused_row_id = [this] { return focus; };
    c.select_rows = [this](std::vector<std::string> ids, const ryn::qtui::UiWindowContext& w) {
      events.push_back("select {" + join(ids) + "} window " + std::to_string(w.native_window_id));
    };
    c.refresh_preview = [this] { events.push_back("refresh"); };
    c.report_status = [this](const std::string& text) { events.push_back("status " + text); };
    c.trace_line = [this](const std::string& text) { events.push_back("trace " + text); };
    c.status_path_text = [](const std::string& p) { return "<" + p + ">"; };
    c.trace_path_text = [](const std::string& p) { return fs::path(p).filename().string(); };
    c.nest_title_for = [](const std::string& p) { return stem(p); };
    c.extract_zip = [this](const std::string& p) { return extract(p); };
    c.select_first_only = [this] { return first_only; };
    return c;
  }
};

// Advances by `step_ns` at every reading.
struct FakeClock {
  std::int64_t now = 0;
  std::int64_t step_ns = 0;
};

ProductGuiImportSession make_session(FakeRuntime& runtime, FakeClock& clock,
                                     std::map<std::string, std::uint32_t> pages = {}) {
  ProductGuiImportSessionServices services;
  services.pdf_page_count = [pages](const std::string& path) -> std::uint32_t {
    const std::string name = fs::path(path).filename().string();
    if (name == "broken.pdf") throw std::runtime_error("PDF: damaged cross-reference table.");
    const auto it = pages.find(name);
    return it == pages.end() ? 1 : it->second;
  };
  services.monotonic_ns = [&clock] {
    const std::int64_t value = clock.now;
    clock.now += clock.step_ns;
    return value;
  };
  ProductGuiImportSession session(services);
  session.set_callbacks(runtime.callbacks());
  return session;
}

const ryn::qtui::UiWindowContext kWindow{42, "qt"};

TEST(ImportSession, EmptyRequestCallsNothing) {
  FakeRuntime runtime;
  FakeClock clock;
  ProductGuiImportSession session = make_session(runtime, clock);
  const ryn::qtui::CommandResult r = session.add_paths({}, kWindow);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.code, "product_gui_runtime.import_empty");
  EXPECT_EQ(r.message, "Import request had no paths. [Error ID: QELVO-INPUT-RECOVERY-FAILED]");
  EXPECT_TRUE(runtime.events.empty());
}

TEST(ImportSession, NothingSupported) {
  qelvo_test::TempDir dir;
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "real");
  qelvo_test::write_text_file(dir.path() / "real/a.png", "x");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "folder.link");
  FakeRuntime runtime;
  FakeClock clock;
  clock.step_ns = 60000000;  // every reading 60 ms later: the scan counts as slow
  ProductGuiImportSession session = make_session(runtime, clock);
  const ryn::qtui::CommandResult r = session.add_paths(
      {dir.file("notes.txt"), "", dir.file("empty"), dir.file("folder.link")}, kWindow);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.code, "product_gui_runtime.import_no_supported_paths");
  EXPECT_EQ(r.message,
            "No supported image, PDF, folder, or ZIP files were found. "
            "[Error ID: QELVO-INPUT-RECOVERY-FAILED]");
  EXPECT_EQ(runtime.events,
            (std::vector<std::string>{"trace event=folder_scan ms=60 images=0 folder=empty",
                                      "settings"}));
}

TEST(ImportSession, FilesFoldersArchivesAndPdfsInOrder) {
  qelvo_test::TempDir dir;
  const fs::path art = dir.path() / "art";
  fs::create_directories(art / "sub");
  for (const char* name : {"b.png", "a.png", "sub/c.tif", "notes.txt", "inner.zip"}) {
    qelvo_test::write_text_file(art / name, "x");
  }
  fs::create_symlink(art / "b.png", art / "link.png");
  fs::create_directory_symlink(art / "sub", art / "linked");
  qelvo_test::write_text_file(dir.path() / "A.PNG", "x");
  qelvo_test::write_text_file(dir.path() / "doc.pdf", "%PDF");
  qelvo_test::ZipTestArchive pack;
  for (const char* name : {"p2.png", "p1.jpg", "multi.pdf", "readme.txt"}) {
    qelvo_test::ZipTestEntry e;
    e.name = name;
    e.data = "x";
    pack.entries.push_back(e);
  }
  const std::string zip = dir.file("pack.ZIP");
  qelvo_test::write_text_file(zip, qelvo_test::build_zip(pack));
  const fs::path root = dir.path() / "managed_imports";

  FakeRuntime runtime;
  runtime.settings = {1, 1, 0};  // PDFs into nests, folders into a nest, archives to the list
  int extractions = 0;
  runtime.extract = [&](const std::string& path) {
    ++extractions;
    return ryn::extract_zip_to_managed_cache_in(root.string(), path,
                                                ryn::file_identity_signature(path));
  };
  FakeClock clock;
  ProductGuiImportSession session =
      make_session(runtime, clock, {{"doc.pdf", 3}, {"multi.pdf", 2}, {"one.pdf", 1}});
  const std::vector<std::string> paths = {
      dir.file("A.PNG"),     dir.file("doc.pdf"), dir.file("missing.TiFf"), art.string(), zip, "",
      dir.file("notes.txt"), dir.file("one.pdf")};
  const ryn::qtui::CommandResult r = session.add_paths(paths, kWindow);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.code, "product_gui_runtime.import_paths");
  EXPECT_EQ(r.message,
            "Import accepted: 4 direct file(s), 3 file(s) from folder(s), 1 ZIP archive(s).");

  const std::vector<std::string> expected = {
      "status [WARN] Import refused: <" + (art / "link.png").string() +
          "> is a link: links inside a folder are not followed.",
      "settings",
      "row A.PNG [0/1]",
      "row doc.pdf p. 1/3 [0/3]",
      "row doc.pdf p. 2/3 [1/3]",
      "row doc.pdf p. 3/3 [2/3]",
      "nest doc {file:2,file:3,file:4} expanded refresh",
      "status Multi-page PDF imported to nest: doc (3 page(s)).",
      "row missing.TiFf [0/1]",
      "row one.pdf [0/1]",
      "settings",
      "row a.png [0/1]",
      "row b.png [0/1]",
      "row c.tif [0/1]",
      "nest art {file:7,file:8,file:9} collapsed",
      "status Folder imported to nest: <" + art.string() + "> (3 file(s)).",
      "settings",
      "row multi.pdf p. 1/2 [0/2]",
      "row multi.pdf p. 2/2 [1/2]",
      "nest multi {file:10,file:11} expanded refresh",
      "status Multi-page PDF imported to nest: multi (2 page(s)).",
      "row p1.jpg [0/1]",
      "row p2.png [0/1]",
      "status ZIP imported to list: <" + zip + "> (4 file(s)).",
      "select {file:1,file:2,file:3,file:4,file:5,file:6} window 42",
      "trace event=add_paths ms=0 input_paths=8 direct_files=4 zip_files=1 folders=1 "
      "folder_images=3 "
      "selected_ids=6 prep_rows=13 preview_pending=7 preview_active=2",
  };
  EXPECT_EQ(runtime.events, expected);
  EXPECT_EQ(extractions, 1);

  // The same archive again comes from the ready folder: same rows, no second extraction folder.
  runtime.events.clear();
  session.import_zip_archive(zip);
  EXPECT_EQ(runtime.events.back(), "status ZIP imported to list: <" + zip + "> (4 file(s)).");
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(root))
    folders.push_back(e.path().filename().string());
  EXPECT_EQ(folders.size(), 1u);
}

TEST(ImportSession, SelectionFollowsFocusAndSettings) {
  qelvo_test::TempDir dir;
  struct Case {
    const char* label;
    std::string focus;
    bool first_only;
    bool select_callback;
    std::vector<std::string> paths;
    std::string last;
  };
  const std::vector<Case> cases = {
      {"no focus", "", false, true, {"a.png", "b.png"}, "select {file:1,file:2} window 42"},
      {"first only", "", true, true, {"a.png", "b.png"}, "select {file:1} window 42"},
      {"first only, one row", "", true, true, {"a.png"}, "select {file:1} window 42"},
      {"a row has the focus", "file:99", false, true, {"a.png", "b.png"}, "refresh"},
      {"no select callback", "", false, false, {"a.png"}, "refresh"},
      {"no direct row", "", false, true, {"refused.png"}, "refresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRuntime runtime;
    runtime.focus = c.focus;
    runtime.first_only = c.first_only;
    FakeClock clock;
    ProductGuiImportSession session = make_session(runtime, clock);
    ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
    if (!c.select_callback) callbacks.select_rows = nullptr;
    session.set_callbacks(callbacks);
    std::vector<std::string> paths;
    for (const std::string& p : c.paths) paths.push_back(dir.file(p));
    EXPECT_EQ(session.add_paths(paths, kWindow).status, 0);
    EXPECT_EQ(runtime.events.back(), c.last);
  }

  // Rows from folders are never selected by the import.
  fs::create_directories(dir.path() / "f");
  qelvo_test::write_text_file(dir.path() / "f/x.png", "x");
  FakeRuntime runtime;
  FakeClock clock;
  ProductGuiImportSession session = make_session(runtime, clock);
  session.add_paths({dir.file("f")}, kWindow);
  EXPECT_EQ(runtime.events[runtime.events.size() - 2], "refresh");
}

TEST(ImportSession, TraceThresholds) {
  qelvo_test::TempDir dir;
  auto traces = [](const FakeRuntime& runtime) {
    std::vector<std::string> out;
    for (const std::string& e : runtime.events) {
      if (e.rfind("trace ", 0) == 0) out.push_back(e.substr(6));
    }
    return out;
  };
  {
    FakeRuntime runtime;
    FakeClock clock;
    ProductGuiImportSession session = make_session(runtime, clock);
    session.add_paths({dir.file("1.png"), dir.file("2.png"), dir.file("3.png"), dir.file("4.png")},
                      kWindow);
    EXPECT_TRUE(traces(runtime).empty());
    runtime.events.clear();
    // Five paths always trace; the same file twice is two rows.
    session.add_paths({dir.file("1.png"), dir.file("1.png"), dir.file("3.png"), dir.file("4.png"),
                       dir.file("5.txt")},
                      kWindow);
    EXPECT_EQ(
        traces(runtime),
        (std::vector<std::string>{
            "event=add_paths ms=0 input_paths=5 direct_files=4 zip_files=0 folders=0 "
            "folder_images=0 selected_ids=4 prep_rows=8 preview_pending=7 preview_active=2"}));
  }
  {
    // Fifty pages make fifty specs.
    FakeRuntime runtime;
    FakeClock clock;
    ProductGuiImportSession session = make_session(runtime, clock, {{"big.pdf", 50}});
    session.import_files({dir.file("big.pdf")}, false);
    EXPECT_EQ(traces(runtime), (std::vector<std::string>{
                                   "event=import_file_specs ms=0 specs=50 added=50 prep_rows=50 "
                                   "preview_pending=7 preview_active=2"}));
  }
  {
    // A slow clock: 40 ms for one spec is slow; folder and archive nests count from their start;
    // an extraction of 40 ms is not slow.
    fs::create_directories(dir.path() / "f");
    qelvo_test::write_text_file(dir.path() / "f/x.png", "x");
    FakeRuntime runtime;
    runtime.settings = {0, 1, 1};
    runtime.extract = [&](const std::string&) {
      ryn::ZipExtractResult r;
      r.ok = true;
      r.files = {dir.file("z.png")};
      return r;
    };
    FakeClock clock;
    clock.step_ns = 40000000;
    ProductGuiImportSession session = make_session(runtime, clock);
    session.import_file_specs({{dir.file("a.png"), 0, 1, "a.png"}});
    session.import_folder_group(dir.file("f"), {dir.file("f/x.png")});
    session.import_zip_archive(dir.file("in.zip"));
    EXPECT_EQ(traces(runtime),
              (std::vector<std::string>{
                  "event=import_file_specs ms=40 specs=1 added=1 prep_rows=1 preview_pending=7 "
                  "preview_active=2",
                  "event=import_file_specs ms=40 specs=1 added=1 prep_rows=2 preview_pending=7 "
                  "preview_active=2",
                  "event=folder_import_to_nest ms=120 images=1 added=1 prep_rows=2 folder=f",
                  "event=import_file_specs ms=40 specs=1 added=1 prep_rows=3 preview_pending=7 "
                  "preview_active=2",
                  "event=zip_import_to_nest ms=160 images=1 added=1 prep_rows=3 zip=in.zip"}));
  }
}

TEST(ImportSession, ArchiveOutcomes) {
  struct Case {
    const char* label;
    bool with_callback;
    ryn::ZipExtractResult result;
    std::vector<std::string> events;
  };
  ryn::ZipExtractResult failed;
  failed.error = "ZIP end record not found";
  failed.source_not_ready = true;
  ryn::ZipExtractResult silent;
  ryn::ZipExtractResult empty;
  empty.ok = true;
  ryn::ZipExtractResult refused;
  refused.ok = true;
  refused.files = {"/x/refused.png"};
  const std::vector<Case> cases = {
      {"failed",
       true,
       failed,
       {"status [WARN] ZIP import failed: </in/a.zip> (ZIP end record not found); copy or download "
        "the archive again, whole, and add it again."}},
      {"failed without a reason", true, silent, {"status [WARN] ZIP import failed: </in/a.zip>"}},
      {"no callback",
       false,
       {},
       {"status [WARN] ZIP import failed: </in/a.zip> (ZIP extraction callback is unavailable.)"}},
      {"no images",
       true,
       empty,
       {"status [WARN] ZIP import has no supported images: </in/a.zip>: it holds no picture or PDF that "
        "can be imported (TIFF, PNG, JPEG, BMP, WebP, PDF, PSD or PSB); put the artwork into the "
        "archive and add it again."}},
      {"no row added", true, refused, {"settings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRuntime runtime;
    runtime.extract = [&](const std::string&) { return c.result; };
    FakeClock clock;
    ProductGuiImportSession session = make_session(runtime, clock);
    ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
    if (!c.with_callback) callbacks.extract_zip = nullptr;
    session.set_callbacks(callbacks);
    session.import_zip_archive("/in/a.zip");
    EXPECT_EQ(runtime.events, c.events);
  }
  // A file under an archive's name that holds none is said to be none, with what it holds and what
  // to do; one that begins as an archive (cut short) keeps the reader's reason.
  qelvo_test::TempDir dir;
  const std::string notes = dir.file("notes.zip");
  const std::string cut = dir.file("cut.zip");
  qelvo_test::write_text_file(notes, "Two shirts, front and back.\n");
  qelvo_test::write_text_file(cut, std::string("PK\x03\x04", 4) + std::string(30, '\0'));
  for (const auto& [path, said] :
       {std::pair<std::string, std::string>{notes, ": it is not a ZIP archive, whatever its name says: it holds text; "
                                                   "copy or download the archive again, whole, and add it again."},
        {cut, " (ZIP end record not found); copy or download the archive again, whole, and add it again."}}) {
    FakeRuntime runtime;
    runtime.extract = [&](const std::string&) { return failed; };
    FakeClock clock;
    ProductGuiImportSession session = make_session(runtime, clock);
    session.import_zip_archive(path);
    EXPECT_EQ(runtime.events, std::vector<std::string>{"status [WARN] ZIP import failed: <" + path + ">" + said});
  }
  // Twenty-five images trace the extraction and the nest even when fast.
  FakeRuntime runtime;
  runtime.settings = {0, 0, 1};
  ryn::ZipExtractResult many;
  many.ok = true;
  for (int i = 0; i < 25; ++i) many.files.push_back("/c/" + std::to_string(i) + ".png");
  runtime.extract = [&](const std::string&) { return many; };
  FakeClock clock;
  ProductGuiImportSession session = make_session(runtime, clock);
  session.import_zip_archive("/in/a.zip");
  EXPECT_EQ(runtime.events.front(), "trace event=zip_extract ms=0 ok=1 images=25 zip=a.zip");
  EXPECT_EQ(runtime.events[runtime.events.size() - 3].substr(0, 31),
            "nest a {file:1,file:2,file:3,fi");
  EXPECT_EQ(runtime.events[runtime.events.size() - 2],
            "trace event=zip_import_to_nest ms=0 images=25 added=25 prep_rows=25 zip=a.zip");
  EXPECT_EQ(runtime.events.back(), "status ZIP imported to nest: </in/a.zip> (25 file(s)).");
}

// A PDF whose pages cannot be counted is listed as one page, without a word of the probe's: its
// row says why it cannot be read once its reading fails the same way.
TEST(ImportSession, UnreadablePdfIsOnePageAndItsProbeSaysNothing) {
  FakeRuntime runtime;
  FakeClock clock;
  ProductGuiImportSession session = make_session(runtime, clock);
  std::vector<std::string> lines;
  ryn::ScopedLogSink sink(ryn::Logger::instance(),
                          [&](ryn::LogLevel, const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(session.import_files({"/in/broken.pdf"}, true), (std::vector<std::string>{"file:1"}));
  EXPECT_EQ(runtime.events, (std::vector<std::string>{"row broken.pdf [0/1]"}));
  EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
}

// A PDF's nest is made open in the list only when its pages fit in the list below it, and
// folded beyond: the rows after a nest of 300 pages stay in sight.
TEST(ImportSession, APdfNestIsOpenOnlyWhenItsPagesFitInTheList) {
  for (const auto& [pages, state] : {std::pair<std::uint32_t, const char*>{2, "expanded"},
                                     {kNestMembersListedOpen, "expanded"},
                                     {kNestMembersListedOpen + 1, "collapsed"},
                                     {300, "collapsed"},
                                     {501, "collapsed"}}) {
    FakeRuntime runtime;
    FakeClock clock;
    ProductGuiImportSession session = make_session(runtime, clock, {{"book.pdf", pages}});
    EXPECT_EQ(session.import_files({"/in/book.pdf"}, true).size(), pages);
    const auto nest = std::find_if(runtime.events.begin(), runtime.events.end(),
                                   [](const std::string& e) { return e.rfind("nest book {", 0) == 0; });
    ASSERT_NE(nest, runtime.events.end()) << pages;
    EXPECT_EQ(nest->substr(nest->rfind("} ") + 2), std::string(state) + " refresh") << pages;
  }
}

// A PDF of more pages than a nest shows open, its pages nested, goes whole to add_nest_whole when
// the runtime takes it: no page is planned or added one by one, the nest is reported as the move
// reports it, and its rows count among the folder's; at 500 pages, unnested, or left by the
// runtime (0), its pages are added one row each and moved as before, with the same count.
TEST(ImportSession, AThousandPagePdfGoesWholeToItsNestWhenTheRuntimeTakesIt) {
  struct Case {
    const char* name;
    std::uint32_t pages;
    bool nested;
    std::size_t taken;  // what add_nest_whole answers
    bool asked;         // add_nest_whole is asked
  };
  const Case cases[] = {{"taken", 1000, true, 1000, true},
                        {"500 pages", 500, true, 500, false},
                        {"not nested", 1000, false, 1000, false},
                        {"left by the runtime", 1000, true, 0, true}};
  qelvo_test::TempDir dir;
  const fs::path folder = dir.path() / "in";
  fs::create_directories(folder);
  qelvo_test::write_text_file(folder / "a.png", "x");
  qelvo_test::write_text_file(folder / "book.pdf", "%PDF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntime runtime;
    runtime.settings.pdf_auto_nest_pages = c.nested ? 1 : 0;
    FakeClock clock;
    ProductGuiImportSession session = make_session(runtime, clock, {{"book.pdf", c.pages}});
    ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
    callbacks.add_nest_whole = [&](const NewNestMembers& members, const std::string& title) {
      runtime.events.push_back("page nest " + title + " " + fs::path(members.pdf_path).filename().string() + " " +
                               std::to_string(members.pdf_pages));
      return c.taken;
    };
    session.set_callbacks(callbacks);
    EXPECT_EQ(session.add_paths({folder.string()}, kWindow).status, 0);
    std::size_t rows = 0;
    std::vector<std::string> others;
    for (const std::string& event : runtime.events) {
      if (event.rfind("row ", 0) == 0) {
        ++rows;
      } else if (event != "settings" && event.rfind("trace ", 0) != 0) {
        others.push_back(event);
      }
    }
    const std::string pages = std::to_string(c.pages);
    std::vector<std::string> expected;
    if (c.asked) expected.push_back("page nest book book.pdf " + pages);
    if (c.taken == 0 || !c.asked) {
      if (c.nested) {
        std::string ids;
        for (std::uint32_t page = 0; page < c.pages; ++page) {
          ids += (page == 0 ? "" : ",") + std::string("file:") + std::to_string(page + 2);
        }
        expected.push_back("nest book {" + ids + "} collapsed refresh");
      }
    }
    if (c.nested) expected.push_back("status Multi-page PDF imported to nest: book (" + pages + " page(s)).");
    expected.push_back("status Folder imported to list: <" + folder.string() + "> (" +
                       std::to_string(c.pages + 1) + " file(s)).");
    expected.push_back("refresh");
    EXPECT_EQ(others, expected);
    EXPECT_EQ(rows, (c.asked && c.taken != 0 ? 0u : c.pages) + 1) << "a.png and the pages added one each";
  }
}

// A folder's or an archive's new nest of more rows than a nest shows open goes whole to
// add_nest_whole when the runtime takes it: its members' specs in the folder's order, no row
// added here, and the same report as the rows added one each and moved. At 500 rows, to the
// list, with a PDF nested apart among the files, or left by the runtime (0), its files are added
// one row each and moved as before.
TEST(ImportSession, ABigFolderOrArchiveNestGoesWholeToTheRuntimeWhenItTakesIt) {
  struct Case {
    const char* name;
    bool archive;
    std::size_t files;
    bool to_nest;
    bool with_nested_pdf;  // a 2-page PDF among the files, its pages nested
    std::size_t taken;     // what add_nest_whole answers
    bool asked;
  };
  const Case cases[] = {{"folder taken", false, 501, true, false, 501, true},
                        {"archive taken", true, 501, true, false, 501, true},
                        {"500 files", false, 500, true, false, 500, false},
                        {"to the list", false, 501, false, false, 501, false},
                        {"a nested PDF among them", true, 501, true, true, 503, false},
                        {"left by the runtime", false, 501, true, false, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntime runtime;
    runtime.settings = {static_cast<std::uint8_t>(c.with_nested_pdf ? 1 : 0), c.to_nest ? 1 : 0, c.to_nest ? 1 : 0};
    std::vector<std::string> files;
    for (std::size_t i = 0; i < c.files; ++i) files.push_back("/in/art/" + std::to_string(i) + ".png");
    if (c.with_nested_pdf) files.push_back("/in/art/two.pdf");
    ryn::ZipExtractResult extracted;
    extracted.ok = true;
    extracted.files = files;
    runtime.extract = [&](const std::string&) { return extracted; };
    FakeClock clock;
    ProductGuiImportSession session = make_session(runtime, clock, {{"two.pdf", 2}});
    ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
    std::vector<std::string> asked;
    callbacks.add_nest_whole = [&](const NewNestMembers& members, const std::string& title) {
      std::string specs;
      for (std::size_t i = 0; i < members.size(); ++i) {
        const FileImportSpec spec = members.spec(i);
        specs += (i == 0 ? "" : ",") + spec.title + "@" + spec.path;
      }
      asked.push_back(title + " " + specs);
      return c.taken;
    };
    session.set_callbacks(callbacks);
    const std::string source = c.archive ? "/in/art.zip" : "/in/art";
    if (c.archive) {
      session.import_zip_archive(source);
    } else {
      session.import_folder_group(source, files);
    }
    std::size_t rows = 0;
    std::vector<std::string> nests;
    std::vector<std::string> reports;
    for (const std::string& event : runtime.events) {
      if (event.rfind("row ", 0) == 0) ++rows;
      if (event.rfind("nest ", 0) == 0) nests.push_back(event.substr(0, event.find(' ', 5)));
      if (event.rfind("status ", 0) == 0) reports.push_back(event);
    }
    std::string expected_specs;
    for (std::size_t i = 0; i < c.files; ++i) {
      expected_specs += (i == 0 ? "" : ",") + std::to_string(i) + ".png@/in/art/" + std::to_string(i) + ".png";
    }
    EXPECT_EQ(asked, c.asked ? std::vector<std::string>{"art " + expected_specs} : std::vector<std::string>{});
    const bool whole = c.asked && c.taken != 0;
    EXPECT_EQ(rows, whole ? 0u : files.size() + (c.with_nested_pdf ? 1 : 0));
    std::vector<std::string> expected_nests;
    if (c.with_nested_pdf) expected_nests.push_back("nest two");
    if (!whole && c.to_nest) expected_nests.push_back("nest art");
    EXPECT_EQ(nests, expected_nests);
    const std::string count = " (" + std::to_string(c.taken) + " file(s)).";
    const std::string said = std::string(c.archive ? "ZIP" : "Folder") + " imported to " +
                             (c.to_nest ? "nest" : "list") + ": <" + source + ">" +
                             (c.taken == 0 ? " (501 file(s))." : count);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), "status " + said);
  }
}

// Counted apart, a PDF is never opened by the thread that imports: the request waits, saying
// so, and is made whole once the counts are taken (a failed count is one page), as it would have
// been made at once; the counts are then forgotten, so a second import of the file counts again.
TEST(ImportSession, PdfPagesCountedApartMakeTheRequestOnceCounted) {
  qelvo_test::TempDir dir;
  for (const char* name : {"book.pdf", "broken.pdf", "a.png"}) {
    qelvo_test::write_text_file(dir.file(name), "x");
  }
  FakeRuntime runtime;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  const std::thread::id importing = std::this_thread::get_id();
  std::atomic<int> counted_here{0};
  std::atomic<int> taken{0};
  ProductGuiImportSessionServices services;
  services.pdf_page_count = [&](const std::string& path) -> std::uint32_t {
    if (std::this_thread::get_id() == importing) ++counted_here;
    opened.wait();
    if (fs::path(path).filename() == "broken.pdf") throw std::runtime_error("damaged");
    return 3;
  };
  ProductGuiImportSession session(services);
  ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
  callbacks.imports_prepared = [&] { ++taken; };
  session.set_callbacks(callbacks);
  runtime.settings.pdf_auto_nest_pages = 1;
  const std::vector<std::string> paths = {dir.file("book.pdf"), dir.file("a.png"),
                                          dir.file("broken.pdf")};

  const ryn::qtui::CommandResult waiting = session.add_paths(paths, kWindow);
  EXPECT_EQ(waiting.status, 0);
  EXPECT_EQ(waiting.code, "product_gui_runtime.import_counting_pages");
  EXPECT_EQ(waiting.message, "Counting the pages of the PDFs among 3 paths...");
  EXPECT_TRUE(runtime.events.empty());
  EXPECT_TRUE(session.resume_prepared_imports().empty());  // nothing counted yet
  open.set_value();
  ASSERT_TRUE(qelvo_test::wait_until([&] { return taken.load() > 0; }));
  const std::vector<ryn::qtui::CommandResult> made = session.resume_prepared_imports();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].code, "product_gui_runtime.import_paths");
  EXPECT_EQ(made[0].message,
            "Import accepted: 3 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s).");
  const std::vector<std::string> rows = {"row book.pdf p. 1/3 [0/3]", "row book.pdf p. 2/3 [1/3]",
                                         "row book.pdf p. 3/3 [2/3]", "row a.png [0/1]",
                                         "row broken.pdf [0/1]"};
  for (const std::string& row : rows) {
    EXPECT_NE(std::find(runtime.events.begin(), runtime.events.end(), row), runtime.events.end())
        << row;
  }
  EXPECT_EQ(counted_here.load(), 0);
  EXPECT_TRUE(session.resume_prepared_imports().empty());  // made once

  // The counts were taken by that import: the next one asks again.
  runtime.events.clear();
  EXPECT_EQ(session.add_paths({dir.file("book.pdf")}, kWindow).code,
            "product_gui_runtime.import_counting_pages");
  EXPECT_TRUE(runtime.events.empty());
  ASSERT_TRUE(qelvo_test::wait_until([&] { return taken.load() > 1; }));
  ASSERT_EQ(session.resume_prepared_imports().size(), 1u);
  EXPECT_EQ(std::count_if(runtime.events.begin(), runtime.events.end(),
                          [](const std::string& e) { return e.rfind("row book.pdf p. ", 0) == 0; }),
            3);
  EXPECT_EQ(counted_here.load(), 0);
}

// ZIP archives are extracted apart too, and the PDFs they hold counted there: the request
// answers at once without opening an archive, and is made once they are extracted, with the
// rows, results and refusals (in the same words) of an import that extracts where it runs; the
// extraction is then forgotten, so a second import of the archive extracts again.
TEST(ImportSession, ZipArchivesExtractedApartMakeTheRequestOnceExtracted) {
  qelvo_test::TempDir dir;
  qelvo_test::ZipTestArchive pack;
  for (const char* name : {"p.png", "multi.pdf"}) {
    qelvo_test::ZipTestEntry e;
    e.name = name;
    e.data = "x";
    pack.entries.push_back(e);
  }
  const std::string zip = dir.file("pack.zip");
  const std::string bad = dir.file("bad.zip");
  qelvo_test::write_text_file(zip, qelvo_test::build_zip(pack));
  qelvo_test::write_text_file(bad, "not an archive");
  const fs::path root = dir.path() / "managed_imports";

  const std::thread::id importing = std::this_thread::get_id();
  std::atomic<int> opened_here{0};
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  FakeRuntime runtime;
  runtime.settings = {1, 0, 0};  // PDFs into nests, archives to the list
  runtime.extract = [&](const std::string& path) {
    if (std::this_thread::get_id() == importing) {
      ++opened_here;  // the fault: not held, so that the test says so at once
    } else {
      opened.wait();
    }
    return ryn::extract_zip_to_managed_cache_in(root.string(), path,
                                                ryn::file_identity_signature(path));
  };
  ProductGuiImportSessionServices services;
  services.pdf_page_count = [&](const std::string&) -> std::uint32_t {
    if (std::this_thread::get_id() == importing) ++opened_here;
    return 2;
  };
  std::atomic<int> taken{0};
  ProductGuiImportSession session(services);
  ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
  callbacks.imports_prepared = [&] { ++taken; };
  session.set_callbacks(callbacks);

  struct Waiting {
    std::vector<std::string> paths;
    std::string message;
  };
  // The two made behind the first wait behind it, and are told what it waits for.
  const std::vector<Waiting> requests = {
      {{zip, bad, dir.file("a.png")}, "Extracting 2 ZIP archives..."},
      {{zip}, "Extracting 2 ZIP archives..."},
      {{bad}, "Extracting 2 ZIP archives..."},
  };
  for (const Waiting& request : requests) {
    const ryn::qtui::CommandResult waiting = session.add_paths(request.paths, kWindow);
    EXPECT_EQ(waiting.status, 0);
    EXPECT_EQ(waiting.code, "product_gui_runtime.import_extracting_archives");
    EXPECT_EQ(waiting.message, request.message);
  }
  EXPECT_TRUE(runtime.events.empty());
  EXPECT_TRUE(session.resume_prepared_imports().empty());  // nothing extracted yet
  open.set_value();
  ASSERT_TRUE(qelvo_test::wait_until([&] { return taken.load() > 0; }));
  std::vector<ryn::qtui::CommandResult> made = session.resume_prepared_imports();
  // The first request took the extractions: the next extracts its archive again, and the last
  // waits behind it.
  ASSERT_EQ(made.size(), 1u);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return taken.load() > 1; }));
  for (ryn::qtui::CommandResult& result : session.resume_prepared_imports()) {
    made.push_back(std::move(result));
  }
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].message,
            "Import accepted: 1 direct file(s), 0 file(s) from folder(s), 1 ZIP archive(s). "
            "1 ZIP archive(s) not imported.");
  EXPECT_EQ(made[1].code, "product_gui_runtime.import_paths");
  EXPECT_EQ(made[1].message,
            "Import accepted: 0 direct file(s), 0 file(s) from folder(s), 1 ZIP archive(s).");
  EXPECT_EQ(made[2].status, 1);
  EXPECT_EQ(made[2].code, "product_gui_runtime.import_zip_failed");
  EXPECT_EQ(made[2].message, "1 ZIP archive(s) not imported.");
  EXPECT_EQ(opened_here.load(), 0);
  const auto seen = [&](const std::string& event) {
    return std::count(runtime.events.begin(), runtime.events.end(), event);
  };
  EXPECT_EQ(seen("row multi.pdf p. 2/2 [1/2]"), 2) << join(runtime.events);
  EXPECT_EQ(seen("row p.png [0/1]"), 2);
  EXPECT_EQ(seen("status ZIP imported to list: <" + zip + "> (3 file(s))."), 2);

  // The refusal is the one an import that extracts where it runs gives.
  FakeRuntime here;
  here.extract = runtime.extract;
  FakeClock clock;
  ProductGuiImportSession in_place = make_session(here, clock);
  in_place.import_zip_archive(bad);
  ASSERT_EQ(here.events.size(), 1u);
  EXPECT_EQ(here.events[0].rfind("status [WARN] ZIP import failed: <" + bad + ">: it is not a ZIP archive", 0), 0u);
  EXPECT_EQ(seen(here.events[0]), 2);

  // Each import took its extraction: the next extracts again.
  runtime.events.clear();
  EXPECT_EQ(session.add_paths({zip}, kWindow).code,
            "product_gui_runtime.import_extracting_archives");
  EXPECT_TRUE(runtime.events.empty());
}

// Requests made while one waits for its counts wait behind it, so the rows come in the order they
// were asked for (a PDF added twice is added twice); and a count is taken only while the file is
// as it was counted: a file written anew under its name (as a hot folder's writer does) is
// counted again, never imported by its old count.
TEST(ImportSession, CountedApartTheRowsComeInRequestOrderByTheFilesCurrentCount) {
  qelvo_test::TempDir dir;
  qelvo_test::write_text_file(dir.file("book.pdf"), "xx");
  qelvo_test::write_text_file(dir.file("a.png"), "x");
  FakeRuntime runtime;
  std::atomic<int> taken{0};
  ProductGuiImportSessionServices services;
  services.pdf_page_count = [](const std::string& path) {  // a page per byte
    return static_cast<std::uint32_t>(fs::file_size(path));
  };
  ProductGuiImportSession session(services);
  ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
  callbacks.imports_prepared = [&] { ++taken; };
  session.set_callbacks(callbacks);
  const auto resume = [&](int counts) {
    EXPECT_TRUE(qelvo_test::wait_until([&] { return taken.load() >= counts; }));
    return session.resume_prepared_imports();
  };
  const auto rows = [&] {
    std::vector<std::string> made;
    for (const std::string& event : runtime.events) {
      if (event.rfind("row ", 0) == 0) made.push_back(event);
    }
    runtime.events.clear();
    return made;
  };

  for (const std::string name : {"book.pdf", "a.png", "book.pdf"}) {
    const ryn::qtui::CommandResult waiting = session.add_paths({dir.file(name)}, kWindow);
    EXPECT_EQ(waiting.code, "product_gui_runtime.import_counting_pages") << name;
    EXPECT_EQ(waiting.message, "Counting the pages of <" + dir.file("book.pdf") + ">...") << name;
  }
  EXPECT_TRUE(rows().empty());
  // The second book.pdf asks its count again once the first import took its count.
  EXPECT_EQ(resume(1).size(), 2u);
  EXPECT_EQ(resume(2).size(), 1u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"row book.pdf p. 1/2 [0/2]",
                                              "row book.pdf p. 2/2 [1/2]", "row a.png [0/1]",
                                              "row book.pdf p. 1/2 [0/2]",
                                              "row book.pdf p. 2/2 [1/2]"}));

  // Counted but not imported, then written anew with three pages.
  EXPECT_FALSE(session.prepared({dir.file("book.pdf")}));
  ASSERT_TRUE(qelvo_test::wait_until([&] { return taken.load() >= 3; }));
  EXPECT_TRUE(session.prepared({dir.file("book.pdf")}));
  qelvo_test::write_text_file(dir.file("book.pdf"), "xxx");
  EXPECT_FALSE(session.prepared({dir.file("book.pdf")}));
  (void)resume(4);
  EXPECT_EQ(session.add_paths({dir.file("book.pdf")}, kWindow).code,
            "product_gui_runtime.import_paths");
  EXPECT_EQ(rows().size(), 3u);
}

// A folder of more than kFolderEntriesListedInPlace entries, at two depths: pictures, a PDF
// (three pages in make_session's count), an empty picture and a link.
void write_big_folder(const std::string& root) {
  fs::create_directories(root + "/sub");
  for (int i = 0; i < 70; ++i) {
    const std::string name = (i < 60 ? "p" : "sub/q") + std::to_string(100 + i) + ".png";
    qelvo_test::write_text_file(root + "/" + name, "x");
  }
  qelvo_test::write_text_file(root + "/book.pdf", "x");
  qelvo_test::write_file_bytes(root + "/empty.png", {});
  fs::create_symlink("p100.png", root + "/link.png");
}

// The events with every duration left out: the two roads take their own time.
std::vector<std::string> timeless(std::vector<std::string> events) {
  for (std::string& event : events) {
    for (std::size_t at = event.find("ms="); at != std::string::npos; at = event.find("ms=", at + 3)) {
      const std::size_t end = event.find(' ', at);
      event.erase(at + 3, (end == std::string::npos ? event.size() : end) - at - 3);
    }
  }
  return events;
}

// A folder too big to list on the window thread is listed apart: the request answers at once
// and makes no row, then is made once the folder is listed (and the PDF in it counted), with the
// rows, texts, refusals (each said once) and results of the import that lists where it runs. A
// request made meanwhile, even of a single picture, comes after it; a small folder is still
// listed at once.
TEST(ImportSession, ABigFolderIsListedApartAndMakesTheRowsOfTheOneStepRoad) {
  qelvo_test::TempDir dir;
  const std::string big = dir.file("big");
  write_big_folder(big);
  fs::create_directories(dir.file("small"));
  for (const char* name : {"small/s1.png", "small/s2.png", "a.png", "b.png", "c.png"}) {
    qelvo_test::write_text_file(dir.file(name), "x");
  }
  qelvo_test::write_file_bytes(dir.file("small/none.jpg"), {});
  const std::vector<std::vector<std::string>> requests = {
      {dir.file("a.png"), big, dir.file("small"), dir.file("b.png")}, {dir.file("c.png")}};
  const std::map<std::string, std::uint32_t> pages = {{"book.pdf", 3}};
  for (const bool nest : {false, true}) {
    SCOPED_TRACE(nest ? "to a nest" : "to the list");
    FakeRuntime here;
    FakeClock clock;
    here.settings.folder_import_mode = nest ? 1 : 0;
    here.settings.pdf_auto_nest_pages = 1;
    ProductGuiImportSession in_place = make_session(here, clock, pages);
    std::vector<ryn::qtui::CommandResult> expected;
    for (const std::vector<std::string>& paths : requests) {
      expected.push_back(in_place.add_paths(paths, kWindow));
    }
    ASSERT_EQ(expected[0].message,
              "Import accepted: 2 direct file(s), 73 file(s) from folder(s), 0 ZIP archive(s).");

    FakeRuntime runtime;
    runtime.settings = here.settings;
    std::atomic<int> taken{0};
    ProductGuiImportSession session = make_session(runtime, clock, pages);
    ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
    callbacks.imports_prepared = [&] { ++taken; };
    session.set_callbacks(callbacks);
    for (const std::vector<std::string>& paths : requests) {
      const ryn::qtui::CommandResult waiting = session.add_paths(paths, kWindow);
      EXPECT_EQ(waiting.status, 0);
      EXPECT_EQ(waiting.code, "product_gui_runtime.import_reading_folders");
      EXPECT_EQ(waiting.message, "Reading the folder <" + big + ">...");
    }
    EXPECT_TRUE(runtime.events.empty()) << join(runtime.events);
    std::vector<ryn::qtui::CommandResult> made;
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      for (ryn::qtui::CommandResult& result : session.resume_prepared_imports()) {
        made.push_back(std::move(result));
      }
      return made.size() == requests.size();
    }));
    ASSERT_EQ(made.size(), expected.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].status, expected[i].status) << i;
      EXPECT_EQ(made[i].code, expected[i].code) << i;
      EXPECT_EQ(made[i].message, expected[i].message) << i;
    }
    EXPECT_EQ(timeless(runtime.events), timeless(here.events));
    EXPECT_EQ(std::count(runtime.events.begin(), runtime.events.end(),
                         "status [WARN] Import refused: <" + big + "/link.png> is a link: links inside a "
                         "folder are not followed."),
              1)
        << join(runtime.events);

    // The listing was taken by that import: the folder is listed again, as it is now.
    fs::remove(big + "/p100.png");
    runtime.events.clear();
    EXPECT_EQ(session.add_paths({big}, kWindow).code, "product_gui_runtime.import_reading_folders");
    made.clear();
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      made = session.resume_prepared_imports();
      return !made.empty();
    }));
    EXPECT_EQ(made[0].message,
              "Import accepted: 0 direct file(s), 70 file(s) from folder(s), 0 ZIP archive(s).");
    EXPECT_EQ(std::count(runtime.events.begin(), runtime.events.end(), "row p100.png [0/1]"), 0);
    qelvo_test::write_text_file(big + "/p100.png", "x");

    // A folder of no more entries than are listed in place is made at once.
    runtime.events.clear();
    const ryn::qtui::CommandResult small = session.add_paths({dir.file("small")}, kWindow);
    EXPECT_EQ(small.message,
              "Import accepted: 0 direct file(s), 2 file(s) from folder(s), 0 ZIP archive(s).");
  }
}

// A folder removed while it is listed is passed over as the one-step road passes over a path
// that is not there; its listing is forgotten, so a folder made anew under its name is listed
// anew. Several big folders in one request are waited for together.
TEST(ImportSession, AFolderRemovedWhileItIsListedIsNotImportedByItsListing) {
  qelvo_test::TempDir dir;
  const std::string big = dir.file("big");
  const std::string other = dir.file("other");
  write_big_folder(big);
  write_big_folder(other);
  FakeRuntime runtime;
  FakeClock clock;
  std::atomic<int> taken{0};
  ProductGuiImportSession session = make_session(runtime, clock);
  ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
  callbacks.imports_prepared = [&] { ++taken; };
  session.set_callbacks(callbacks);
  const auto made = [&] {
    std::vector<ryn::qtui::CommandResult> results;
    EXPECT_TRUE(qelvo_test::wait_until([&] {
      results = session.resume_prepared_imports();
      return !results.empty();
    }));
    return results.empty() ? ryn::qtui::CommandResult{} : results.front();
  };
  {
    qelvo_test::ImportPreparationHold hold;
    const ryn::qtui::CommandResult waiting = session.add_paths({big, other}, kWindow);
    EXPECT_EQ(waiting.code, "product_gui_runtime.import_reading_folders");
    EXPECT_EQ(waiting.message, "Reading 2 folders...");
    ASSERT_TRUE(qelvo_test::wait_until([&] { return hold.held() > 0; }));
    fs::remove_all(big);
    fs::remove_all(other);
  }
  const ryn::qtui::CommandResult gone = made();
  EXPECT_EQ(gone.code, "product_gui_runtime.import_no_supported_paths");
  EXPECT_EQ(join(runtime.events), "settings");
  runtime.events.clear();

  fs::create_directories(big);
  for (int i = 0; i < 3; ++i) qelvo_test::write_text_file(big + "/n" + std::to_string(i) + ".png", "x");
  EXPECT_EQ(session.add_paths({big}, kWindow).message,
            "Import accepted: 0 direct file(s), 3 file(s) from folder(s), 0 ZIP archive(s).");
  std::vector<std::string> rows;
  std::copy_if(runtime.events.begin(), runtime.events.end(), std::back_inserter(rows),
               [](const std::string& event) { return event.rfind("row ", 0) == 0; });
  EXPECT_EQ(rows, (std::vector<std::string>{"row n0.png [0/1]", "row n1.png [0/1]", "row n2.png [0/1]"}));
}

// The session destroyed while a big folder is listed (the program closed meanwhile) waits for
// the listing to stop and is never called back; a listing stops at the entry after the end is
// asked, not at the end of the folder.
TEST(ImportSession, TheSessionEndsWhileAFolderIsListed) {
  qelvo_test::TempDir dir;
  const std::string big = dir.file("big");
  write_big_folder(big);
  int looked = 0;
  EXPECT_THROW((void)ryn::gui::runtime::list_import_folder(big, std::numeric_limits<std::size_t>::max(),
                                                           [&] { return ++looked > 3; }),
               ryn::RipCancelledError);
  EXPECT_EQ(looked, 4);

  FakeRuntime runtime;
  FakeClock clock;
  auto taken = std::make_shared<std::atomic<int>>(0);
  auto session = std::make_unique<ProductGuiImportSession>(make_session(runtime, clock));
  ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
  callbacks.imports_prepared = [taken] { ++*taken; };
  session->set_callbacks(callbacks);
  qelvo_test::ImportPreparationHold hold;
  EXPECT_EQ(session->add_paths({big}, kWindow).code, "product_gui_runtime.import_reading_folders");
  ASSERT_TRUE(qelvo_test::wait_until([&] { return hold.held() > 0; }));
  // The hold is not released: the listing goes on only once the gate lets it go by itself
  // (after its 5 s), surely after the session's end asked it to stop. Released here, it could
  // go on before the end was asked on a busy machine, and end by calling back a live session.
  session.reset();
  EXPECT_EQ(taken->load(), 0);
  EXPECT_TRUE(runtime.events.empty()) << join(runtime.events);
}

// A ZIP archive of `names`, one byte each, stored.
std::string write_pack(const qelvo_test::TempDir& dir, const std::string& name,
                       const std::vector<std::string>& names) {
  qelvo_test::ZipTestArchive pack;
  for (const std::string& entry : names) pack.entries.push_back(qelvo_test::file(entry, "x"));
  const std::string zip = dir.file(name);
  qelvo_test::write_text_file(zip, qelvo_test::build_zip(pack));
  return zip;
}

// A PDF asked for while an archive is extracted is counted meanwhile and imported before the
// archive, which comes in once it is extracted: the extraction does not hold the count.
TEST(ImportSession, APdfAskedForWhileAnArchiveIsExtractedIsImportedFirst) {
  qelvo_test::TempDir dir;
  const std::string zip = write_pack(dir, "pack.zip", {"p.png"});
  const std::string pdf = dir.file("late.pdf");
  qelvo_test::write_text_file(pdf, "x");
  const fs::path root = dir.path() / "managed_imports";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FakeRuntime runtime;
  runtime.extract = [&](const std::string& path) {
    released.wait();  // the slow extraction
    return ryn::extract_zip_to_managed_cache_in(root.string(), path,
                                                ryn::file_identity_signature(path));
  };
  ProductGuiImportSessionServices services;
  services.pdf_page_count = [](const std::string&) -> std::uint32_t { return 2; };
  ProductGuiImportSession session(services);
  ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
  callbacks.imports_prepared = [] {};
  session.set_callbacks(callbacks);

  EXPECT_FALSE(session.prepared({zip}));
  const bool counted_meanwhile = qelvo_test::wait_until([&] { return session.prepared({pdf}); });
  if (counted_meanwhile) {
    EXPECT_EQ(session.import_files({pdf}, false).size(), 2u);
    EXPECT_FALSE(session.prepared({zip}));  // still being extracted
  }
  release.set_value();
  EXPECT_TRUE(counted_meanwhile) << "the count waited for the extraction";
  ASSERT_TRUE(qelvo_test::wait_until([&] { return session.prepared({zip}); }));
  session.import_zip_archive(zip);
  std::vector<std::string> rows;
  for (const std::string& event : runtime.events) {
    if (event.rfind("row ", 0) == 0) rows.push_back(event);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"row late.pdf p. 1/2 [0/2]",
                                            "row late.pdf p. 2/2 [1/2]", "row p.png [0/1]"}));
}

// An archive whose files would take the list past its row limit is refused from its catalog,
// before anything is extracted, in words for the files it holds (only those the import would
// extract: notes.txt is not one); a PDF among them counts as the one page it holds at least. The
// files alone are counted there: one more row for the archive's nest is found by the import, after
// the extraction. An archive passed over so is extracted once the list has room for it.
TEST(ImportSession, AnArchiveTheListHasNoRoomForIsRefusedBeforeItsExtraction) {
  qelvo_test::TempDir dir;
  const std::string pictures = write_pack(dir, "pictures.zip", {"a.png", "b.png", "notes.txt"});
  const std::string mixed = write_pack(dir, "mixed.zip", {"a.png", "b.png", "c.pdf"});
  const fs::path root = dir.path() / "managed_imports";
  struct Case {
    const char* label;
    std::string zip;
    int listed;
    std::int32_t archive_mode;
    bool extracted;
    std::string refusal;  // empty: imported
  };
  const std::vector<Case> cases = {
      {"the last two rows", pictures, 19998, 0, true, ""},
      {"one row past", pictures, 19999, 0, false,
       "<" + pictures +
           "> would add 2 row(s) for the 2 file(s) it holds to the 19999 row(s) "
           "listed; the preparation list holds at most 20000 rows."},
      {"a nest row past, found after the extraction", pictures, 19998, 1, true,
       "<" + pictures +
           "> would add 3 row(s) for the 2 file(s) it holds to the 19998 row(s) "
           "listed; the preparation list holds at most 20000 rows."},
      {"a PDF among them, its pages not counted", mixed, 19998, 1, false,
       "<" + mixed +
           "> would add at least 4 row(s) for the 3 file(s) it holds (a row for each "
           "page of its PDFs) to the 19998 row(s) listed; the preparation list holds at most 20000 "
           "rows."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<int> extractions{0};
    FakeRuntime runtime;
    runtime.settings = {0, 0, c.archive_mode};
    runtime.next_id = c.listed + 1;
    runtime.extract = [&](const std::string& path) {
      ++extractions;
      return ryn::extract_zip_to_managed_cache_in(root.string(), path,
                                                  ryn::file_identity_signature(path));
    };
    ProductGuiImportSessionServices services;
    services.pdf_page_count = [](const std::string&) -> std::uint32_t { return 1; };
    ProductGuiImportSession session(services);
    ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
    callbacks.imports_prepared = [] {};
    session.set_callbacks(callbacks);
    EXPECT_FALSE(session.prepared({c.zip}));
    ASSERT_TRUE(qelvo_test::wait_until([&] { return session.prepared({c.zip}); }));
    std::string refusal = "stale";
    session.import_zip_archive(c.zip, &refusal);
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(extractions.load(), c.extracted ? 1 : 0);
    EXPECT_EQ(runtime.next_id > c.listed + 1, c.refusal.empty()) << "rows made";
  }

  // Passed over, then asked again once rows have left the list: extracted and imported.
  std::atomic<int> extractions{0};
  FakeRuntime runtime;
  runtime.next_id = 20000;  // 19,999 listed
  runtime.extract = [&](const std::string& path) {
    ++extractions;
    return ryn::extract_zip_to_managed_cache_in(root.string(), path,
                                                ryn::file_identity_signature(path));
  };
  std::atomic<int> taken{0};
  ProductGuiImportSession session;
  ProductGuiImportSessionCallbacks callbacks = runtime.callbacks();
  callbacks.imports_prepared = [&] { ++taken; };
  session.set_callbacks(callbacks);
  EXPECT_EQ(session.add_paths({pictures}, kWindow).code,
            "product_gui_runtime.import_extracting_archives");
  ASSERT_TRUE(qelvo_test::wait_until([&] { return taken.load() > 0; }));
  runtime.next_id = 11;                                    // ten listed
  EXPECT_TRUE(session.resume_prepared_imports().empty());  // waits for the extraction now
  ASSERT_TRUE(qelvo_test::wait_until([&] { return taken.load() > 1; }));
  const std::vector<ryn::qtui::CommandResult> made = session.resume_prepared_imports();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].message,
            "Import accepted: 0 direct file(s), 0 file(s) from folder(s), 1 ZIP archive(s).");
  EXPECT_EQ(extractions.load(), 1);

  // Through File > Add the refusal is said in the status line.
  runtime.events.clear();
  runtime.next_id = 20000;
  EXPECT_EQ(session.add_paths({mixed}, kWindow).code,
            "product_gui_runtime.import_extracting_archives");
  ASSERT_TRUE(qelvo_test::wait_until([&] { return taken.load() > 2; }));
  const std::vector<ryn::qtui::CommandResult> refused = session.resume_prepared_imports();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].message, "1 ZIP archive(s) not imported.");
  const std::string said = "status [WARN] Import refused: <" + mixed +
                           "> would add at least 3 row(s) for the 3 file(s) it holds (a row for "
                           "each page of its PDFs) to the 19999 row(s) listed; the preparation "
                           "list holds at most 20000 rows.";
  EXPECT_EQ(std::count(runtime.events.begin(), runtime.events.end(), said), 1)
      << join(runtime.events);
  EXPECT_EQ(std::count_if(runtime.events.begin(), runtime.events.end(),
                          [](const std::string& e) { return e.rfind("row ", 0) == 0; }),
            0);
  EXPECT_EQ(extractions.load(), 1);
}

TEST(ImportSession, EmptyCallbackTableUsesFallbacks) {
  ProductGuiImportSession session;  // no callbacks, real clock and probe
  qelvo_test::TempDir dir;
  const ryn::qtui::CommandResult r =
      session.add_paths({dir.file("a.png"), dir.file("b.ZIP")}, kWindow);
  // The archive cannot be extracted without the callback: it is not counted as accepted.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.message,
            "Import accepted: 1 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s). 1 ZIP "
            "archive(s) not imported.");
  // Only archives, all failed: the command fails.
  const ryn::qtui::CommandResult zip_only = session.add_paths({dir.file("b.ZIP")}, kWindow);
  EXPECT_NE(zip_only.status, 0);
  EXPECT_EQ(zip_only.code, "product_gui_runtime.import_zip_failed");
  EXPECT_EQ(zip_only.message, "1 ZIP archive(s) not imported.");
  EXPECT_TRUE(session.import_file_specs({{dir.file("a.png"), 0, 1, "a.png"}}).empty());
}

// The folder scan imports the regular files of one byte or more under import-file names, and
// names each other entry under such a name, why, in the order met: links of every kind (to a
// picture, to a device, to nothing, to themselves; a link to a folder is not entered), empty
// files, named pipes. Entries under other names are not looked at.
TEST(ImportSession, FolderScanNamesWhatItPassesOver) {
  qelvo_test::TempDir dir;
  const std::string root = dir.file("art");
  fs::create_directories(root + "/sub");
  for (const char* name : {"a.png", "m.tif", "z.jpg", "sub/b.png", "notes.txt"}) {
    qelvo_test::write_file_bytes(root + "/" + name, {'x'});
  }
  for (const char* name : {"empty.png", "sub/empty.PDF", "empty.txt"}) {
    qelvo_test::write_file_bytes(root + "/" + name, {});
  }
  fs::create_symlink("loop.png", root + "/loop.png");  // a link to itself
  fs::create_symlink("k1.png", root + "/sub/k2.png");  // k1 -> k2 -> k1
  fs::create_symlink("k2.png", root + "/sub/k1.png");
  fs::create_symlink("missing.png", root + "/dangling.png");
  fs::create_symlink("a.png", root + "/link.png");
  fs::create_symlink("/dev/zero", root + "/zero.png");
  fs::create_symlink("/dev/zero", root + "/zero.txt");
  fs::create_symlink("sub", root + "/sublink");
  ASSERT_EQ(::mkfifo((root + "/pipe.psd").c_str(), 0600), 0);

  std::vector<ryn::gui::runtime::ImportRefusal> refused;
  const std::vector<std::string> images = ryn::gui::runtime::scan_import_folder(root, &refused);
  EXPECT_EQ(images, (std::vector<std::string>{root + "/a.png", root + "/m.tif",
                                              root + "/sub/b.png", root + "/z.jpg"}));
  std::vector<std::string> said;
  for (const auto& r : refused) said.push_back(r.path + r.reason);
  std::sort(said.begin(), said.end());
  const std::string link = " is a link: links inside a folder are not followed.";
  const std::string empty = " is empty (0 bytes): there is no picture to import; copy or save the artwork again, whole, and add it again.";
  EXPECT_EQ(said,
            (std::vector<std::string>{root + "/dangling.png" + link, root + "/empty.png" + empty,
                                      root + "/link.png" + link, root + "/loop.png" + link,
                                      root + "/pipe.psd is not a regular file.",
                                      root + "/sub/empty.PDF" + empty, root + "/sub/k1.png" + link,
                                      root + "/sub/k2.png" + link, root + "/zero.png" + link}));
}

// An empty picture holds nothing to import: File > Add and Add folder refuse it at intake, in
// the hot folder's words, and import the rest. Each refusal is said once: through the status
// line when anything else is imported, as the request's failure when nothing is. A folder of
// many refusals names the first twenty and counts the rest.
TEST(ImportSession, EmptyPicturesAreRefusedAtIntake) {
  qelvo_test::TempDir dir;
  for (const char* name : {"empty.png", "folder/empty.jpg"}) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    qelvo_test::write_file_bytes(dir.file(name), {});
  }
  qelvo_test::write_file_bytes(dir.file("a.png"), {'x'});
  qelvo_test::write_file_bytes(dir.file("folder/b.png"), {'x'});
  const std::string empty = " is empty (0 bytes): there is no picture to import; copy or save the artwork again, whole, and add it again.";
  FakeRuntime runtime;
  FakeClock clock;
  ProductGuiImportSession session = make_session(runtime, clock);
  const ryn::qtui::CommandResult both =
      session.add_paths({dir.file("empty.png"), dir.file("a.png"), dir.file("folder")}, kWindow);
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.message,
            "Import accepted: 1 direct file(s), 1 file(s) from folder(s), 0 ZIP archive(s).");
  EXPECT_EQ(std::vector<std::string>(runtime.events.begin(), runtime.events.begin() + 4),
            (std::vector<std::string>{
                "status [WARN] Import refused: <" + dir.file("empty.png") + ">" + empty,
                "status [WARN] Import refused: <" + dir.file("folder/empty.jpg") + ">" + empty, "settings",
                "row a.png [0/1]"}));

  runtime.events.clear();
  const ryn::qtui::CommandResult alone = session.add_paths({dir.file("empty.png")}, kWindow);
  EXPECT_EQ(alone.status, 3);
  EXPECT_EQ(alone.code, "product_gui_runtime.import_refused");
  EXPECT_EQ(alone.message, "Import refused: <" + dir.file("empty.png") + ">" + empty);
  EXPECT_EQ(runtime.events, std::vector<std::string>{"settings"});

  const std::string many = dir.file("many");
  fs::create_directories(many);
  for (int i = 0; i < 25; ++i) {
    qelvo_test::write_file_bytes(many + "/" + std::to_string(100 + i) + ".png", {});
  }
  const ryn::qtui::CommandResult folder = session.add_paths({many}, kWindow);
  EXPECT_EQ(folder.status, 3);
  std::size_t named = 0;
  for (std::size_t at = folder.message.find(empty); at != std::string::npos;
       at = folder.message.find(empty, at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 20u);
  EXPECT_NE(folder.message.find(" Import refused 5 more file(s): links inside a folder, empty "
                                "files or files that are not regular files."),
            std::string::npos)
      << folder.message;
}

TEST(ImportSession, TitlesAndFileNames) {
  using ryn::gui::runtime::import_file_title;
  using ryn::gui::runtime::import_path_file_name;
  EXPECT_EQ(import_file_title("C:\\in\\scan.pdf", 1, 3), "scan.pdf p. 2/3");
  EXPECT_EQ(import_file_title("/in/scan.pdf", 0, 1), "scan.pdf");
  EXPECT_EQ(import_file_title("/in/scan.pdf", 0, 0), "scan.pdf");
  EXPECT_EQ(import_path_file_name("a/b\\c/d"), "c/d");
  EXPECT_EQ(import_path_file_name("a/b"), "b");
  EXPECT_EQ(import_path_file_name("abc"), "abc");
  EXPECT_TRUE(ryn::gui::runtime::scan_import_folder("").empty());
}

}  // namespace

namespace {

// A small, valid PDF with `pages` empty pages (offsets in the cross-reference table computed).
std::string minimal_pdf(int pages) {
  std::vector<std::string> objects;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(ImportSession, RealPdfPageCountFromTheMetadataProbe) {
  qelvo_test::TempDir dir;
  qelvo_test::write_text_file(dir.path() / "three.pdf", minimal_pdf(3));
  FakeRuntime runtime;
  runtime.settings = {1, 0, 0};
  ProductGuiImportSession session;  // the real probe and clock
  session.set_callbacks(runtime.callbacks());
  EXPECT_EQ(session.add_paths({dir.file("three.pdf")}, kWindow).status, 0);
  EXPECT_EQ(std::vector<std::string>(runtime.events.begin(), runtime.events.begin() + 6),
            (std::vector<std::string>{
                "settings", "row three.pdf p. 1/3 [0/3]", "row three.pdf p. 2/3 [1/3]",
                "row three.pdf p. 3/3 [2/3]", "nest three {file:1,file:2,file:3} expanded refresh",
                "status Multi-page PDF imported to nest: three (3 page(s))."}));
}

}  // namespace

namespace {

// Every road into the list counts its rows before it makes one: past the limit nothing is added
// and the reason names the pages and rows. The fake list holds `listed` rows.
TEST(ImportSession, TheRowLimitRefusesAnImportBeforeItsFirstRow) {
  qelvo_test::TempDir dir;
  fs::create_directories(dir.path() / "art");
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    qelvo_test::write_text_file(dir.path() / "art" / name, "x");
  }
  const std::string art = (dir.path() / "art").string();
  struct Case {
    const char* label;
    int listed;
    ProductGuiImportSessionSettings settings;  // PDF nests, folder mode, archive mode
    std::vector<std::string> paths;
    std::string refusal;  // empty: imported
  };
  const std::vector<Case> cases = {
      {"a PDF of 100,000 pages", 14, {1, 0, 0}, {"/in/big.pdf"},
       "Import refused: </in/big.pdf> would add 100001 row(s) for 100000 page(s) to the 14 "
       "row(s) listed; the preparation list holds at most 20000 rows."},
      {"the last two rows", 19998, {0, 0, 0}, {"/in/two.pdf"}, ""},
      {"with its nest one row past", 19998, {1, 0, 0}, {"/in/two.pdf"},
       "Import refused: </in/two.pdf> would add 3 row(s) for 2 page(s) to the 19998 row(s) "
       "listed; the preparation list holds at most 20000 rows."},
      {"a folder to the list", 19997, {0, 0, 0}, {art}, ""},
      {"a folder into a nest, counted with the files", 19996, {0, 1, 0}, {"/in/one.png", art},
       "Import refused: 2 paths would add 5 row(s) for 4 page(s) to the 19996 row(s) listed; "
       "the preparation list holds at most 20000 rows."},
      {"a list already over the limit", 20001, {0, 0, 0}, {"/in/one.png"},
       "Import refused: </in/one.png> would add 1 row(s) for 1 page(s) to the 20001 row(s) "
       "listed; the preparation list holds at most 20000 rows."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRuntime runtime;
    runtime.settings = c.settings;
    runtime.next_id = c.listed + 1;
    FakeClock clock;
    ProductGuiImportSession session =
        make_session(runtime, clock, {{"big.pdf", 100000}, {"two.pdf", 2}});
    const ryn::qtui::CommandResult r = session.add_paths(c.paths, kWindow);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.message;
      EXPECT_GT(runtime.next_id, c.listed + 1);
      continue;
    }
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.code, "product_gui_runtime.import_row_limit");
    EXPECT_EQ(r.message, c.refusal);  // a refusal, no failed recovery: no error id
    EXPECT_EQ(runtime.events, (std::vector<std::string>{"settings"})) << "no row, nest or message";
  }
}

// The hot folder's roads (one file, one archive) hand the refusal to the caller, or report it.
TEST(ImportSession, ARefusedFileOrArchiveSaysWhyToItsCaller) {
  FakeRuntime runtime;
  runtime.next_id = 19999;  // 19,998 listed
  runtime.settings = {1, 0, 1};
  ryn::ZipExtractResult three;
  three.ok = true;
  three.files = {"/c/a.png", "/c/b.png"};
  runtime.extract = [&](const std::string&) { return three; };
  FakeClock clock;
  ProductGuiImportSession session = make_session(runtime, clock, {{"two.pdf", 2}});

  std::string refusal = "stale";
  EXPECT_TRUE(session.import_files({"/in/two.pdf"}, true, &refusal).empty());
  EXPECT_EQ(refusal,
            "</in/two.pdf> would add 3 row(s) for 2 page(s) to the 19998 row(s) "
            "listed; the preparation list holds at most 20000 rows.");
  session.import_zip_archive("/in/pack.zip", &refusal);
  EXPECT_EQ(refusal,
            "</in/pack.zip> would add 3 row(s) for the 2 file(s) it holds to the 19998 row(s) "
            "listed; the preparation list holds at most 20000 rows.");
  EXPECT_EQ(runtime.events, (std::vector<std::string>{"settings"})) << "nothing reported";

  session.import_zip_archive("/in/pack.zip");
  EXPECT_EQ(runtime.events.back(),
            "status [WARN] Import refused: </in/pack.zip> would add 3 row(s) for the 2 file(s) it holds "
            "to the 19998 row(s) listed; the preparation list holds at most 20000 rows.");
  // A PDF among its files counts its pages, each a row, and its nest.
  three.files = {"/c/a.png", "/c/two.pdf"};
  session.import_zip_archive("/in/pack.zip", &refusal);
  EXPECT_EQ(refusal,
            "</in/pack.zip> would add 5 row(s) for the 2 file(s) it holds (3 page(s): a row for "
            "each page of its PDFs) to the 19998 row(s) listed; the preparation list holds at "
            "most 20000 rows.");
  // Without a nest the two rows fit, and the refusal left behind is cleared.
  EXPECT_EQ(session.import_files({"/in/two.pdf"}, false, &refusal).size(), 2u);
  EXPECT_EQ(refusal, "");
}

// A real PDF of 100,000 pages is counted by the metadata probe, which reads no page.
TEST(ImportSession, AHundredThousandPagePdfIsRefusedByItsPageCount) {
  qelvo_test::TempDir dir;
  const std::string pdf = dir.file("book.pdf");
  qelvo_test::write_text_file(pdf, qelvo_test::many_page_pdf(100000));
  EXPECT_LT(fs::file_size(pdf), 2u * 1024 * 1024);
  FakeRuntime runtime;
  ProductGuiImportSession session;  // the real probe
  session.set_callbacks(runtime.callbacks());
  std::string refusal;
  EXPECT_TRUE(session.import_files({pdf}, true, &refusal).empty());
  EXPECT_EQ(refusal, "<" + pdf +
                         "> would add 100001 row(s) for 100000 page(s) to the 0 row(s) listed; "
                         "the preparation list holds at most 20000 rows.");
  EXPECT_TRUE(runtime.events.empty());
}

}  // namespace
