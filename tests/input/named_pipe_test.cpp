// A named pipe under an image, PDF or archive name: an ordinary open would wait for a writer
// without end (the window hung in the PDF probe). Every road that reads an outside file opens
// it without waiting and refuses what is not a regular file, in words.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "input/decode/image_loader.h"
#include "input/decode/image_metadata_probe.h"
#include "input/import/import_session.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf/pdf_spot_white.h"
#include "input/sources/raster_source.h"
#include "input/zip/zip_reader.h"
#include "support/temp_dir.h"
#include "test_util.h"

namespace {

using qelvo_test::error_of;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One reader of a pipe: its name in a failure, the pipe and what it says.
struct Road {
  std::string name;
  std::string pipe;
  std::function<std::string()> run;
};

// Runs every road at once and returns what each says. A road still waiting on its pipe once the
// guard has passed fails the test and is let go by opening the pipe's other end (again and
// again, until it answers), so a regression fails in seconds however many roads wait.
std::vector<std::string> side_by_side(const std::vector<Road>& roads) {
  constexpr auto kGuard = std::chrono::seconds(10);
  std::vector<std::future<std::string>> said;
  for (const Road& road : roads) said.push_back(std::async(std::launch::async, road.run));
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < roads.size(); ++i) {
    if (said[i].wait_until(deadline) != std::future_status::ready) {
      ADD_FAILURE() << roads[i].name << " waited on the pipe " << roads[i].pipe;
      while (said[i].wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const int writer = ::open(roads[i].pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
    }
    out.push_back(said[i].get());
  }
  return out;
}

TEST(NamedPipes, EveryReaderRefusesWithoutWaiting) {
  qelvo_test::TempDir dir("qelvo_named_pipes");
  const auto pipe_named = [&](const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << name;
    return path;
  };
  // What each road is to say: the words, or (starting with '~') a part of them.
  std::vector<Road> roads;
  std::vector<std::string> expected;
  const auto add = [&](std::string name, const std::string& pipe, std::function<std::string()> run,
                       std::string says) {
    roads.push_back({std::move(name), pipe, std::move(run)});
    expected.push_back(std::move(says));
  };
  // The loader and the raster source, for every format they read.
  for (const char* name : {"pipe.pdf", "pipe.png", "pipe.jpg", "pipe.bmp", "pipe.webp", "pipe.tif",
                           "pipe.psd", "pipe.psb"}) {
    const std::string pipe = pipe_named(name);
    add(
        std::string("load ") + name, pipe,
        [pipe] { return error_of([&] {
                   ryn::load_image({pipe, 0});
                 }); }, "~not a regular file");
    add(
        std::string("raster source ") + name, pipe,
        [pipe] { return error_of([&] {
                   ryn::open_raster_source({pipe, 0});
                 }); },
        "~not a regular file");
  }
  // The PDF render service, on its own (the import's page count asks it first).
  const std::string pdf = pipe_named("probe.pdf");
  const std::string pdf_refused =
      "PdfRenderer: cannot open PDF file: " + pdf + ": not a regular file";
  add(
      "PDF probe", pdf,
      [pdf] { return error_of([&] { ryn::pdf_render_service().probe(pdf, 0, 300); }); },
      pdf_refused);
  add(
      "PDF render", pdf,
      [pdf] { return error_of([&] { ryn::pdf_render_service().render(pdf, 0, 300); }); },
      pdf_refused);
  add(
      "PDF spot white", pdf,
      [pdf] { return ryn::pdf_has_spot_white_candidate(pdf) ? "yes" : "no"; }, "no");
  add(
      "PDF metadata probe", pdf,
      [pdf] { return error_of([&] { ryn::probe_image_metadata_for_page(pdf, 0); }); },
      "~not a regular file");
  // An archive.
  const std::string zip = pipe_named("pipe.zip");
  add(
      "ZIP end record", zip, [zip] { return ryn::has_zip_end_record(zip) ? "yes" : "no"; }, "no");
  add(
      "ZIP catalog", zip,
      [zip] {
        ryn::ZipCatalog catalog;
        std::string error;
        return ryn::read_central_directory(zip, catalog, error) ? std::string("read") : error;
      },
      "~not a regular file");

  const std::vector<std::string> said = side_by_side(roads);
  for (std::size_t i = 0; i < roads.size(); ++i) {
    SCOPED_TRACE(roads[i].name);
    if (expected[i].rfind('~', 0) == 0) {
      EXPECT_TRUE(contains(said[i], expected[i].substr(1))) << said[i];
    } else {
      EXPECT_EQ(said[i], expected[i]);
    }
  }
}

// Add files with a pipe named *.pdf or *.png beside a real file: the pipes are refused by name,
// before anything opens them, and the real file is imported.
TEST(NamedPipes, AddFilesRefusesPipesAndGoesOn) {
  qelvo_test::TempDir dir("qelvo_named_pipes");
  const std::string pdf = dir.file("fifo.pdf");
  const std::string png = dir.file("fifo.png");
  ASSERT_EQ(::mkfifo(pdf.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(png.c_str(), 0600), 0);
  const std::string real = dir.file("real.png");
  qelvo_test::write_file_bytes(real, {0});
  std::vector<std::string> said;
  ryn::gui::runtime::ProductGuiImportSessionCallbacks callbacks;
  callbacks.add_file_row = [&](const ryn::gui::FileImportSpec& spec) -> std::optional<std::string> {
    said.push_back("row " + spec.title);
    return "file:" + std::to_string(said.size());
  };
  callbacks.report_status = [&](const std::string& text) { said.push_back(text); };
  ryn::gui::runtime::ProductGuiImportSession session;  // the real probe
  session.set_callbacks(callbacks);
  const ryn::qtui::UiWindowContext window{1, "qt"};
  EXPECT_EQ(side_by_side({{"Add files", pdf,
                           [&] {
                             return session.add_paths({pdf, png, real}, window).message;
                           }}}),
            std::vector<std::string>{
                "Import accepted: 1 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s)."});
  EXPECT_EQ(said, (std::vector<std::string>{"[WARN] Import refused: " + pdf + " is not a regular file.",
                                            "[WARN] Import refused: " + png + " is not a regular file.",
                                            "row real.png"}));
  // Add folder: a pipe in the folder is passed over (and named), the rest is read.
  const std::string folder = dir.file("folder");
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder + "/pipe.pdf").c_str(), 0600), 0);
  qelvo_test::write_file_bytes(folder + "/real.png", {0});
  EXPECT_EQ(ryn::gui::runtime::scan_import_folder(folder),
            std::vector<std::string>{folder + "/real.png"});
  // A pipe alone: the request fails with the same words, said once (as its failure, not also
  // through the status line).
  said.clear();
  const ryn::qtui::CommandResult alone = session.add_paths({pdf}, window);
  EXPECT_NE(alone.status, 0);
  EXPECT_EQ(alone.message, "Import refused: " + pdf + " is not a regular file.");
  EXPECT_TRUE(said.empty());
}

}  // namespace
