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

// Runs road and returns what it says. A road that waits on the pipe is let go by opening the
// pipe's other end, and fails the test, so a regression ends at once instead of hanging.
std::string without_waiting(const std::string& pipe, const std::function<std::string()>& road) {
  std::future<std::string> said = std::async(std::launch::async, road);
  if (said.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return said.get();
  ADD_FAILURE() << "waited on the pipe " << pipe;
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  return said.get();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(NamedPipes, EveryReaderRefusesWithoutWaiting) {
  qelvo_test::TempDir dir("qelvo_named_pipes");
  const auto pipe_named = [&](const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << name;
    return path;
  };
  // The loader and the raster source, for every format they read.
  for (const char* name : {"pipe.pdf", "pipe.png", "pipe.jpg", "pipe.bmp", "pipe.webp", "pipe.tif",
                           "pipe.psd", "pipe.psb"}) {
    SCOPED_TRACE(name);
    const std::string pipe = pipe_named(name);
    const std::string loaded = without_waiting(pipe, [&] {
      return error_of([&] { ryn::load_image({pipe, 0}); });
    });
    EXPECT_TRUE(contains(loaded, "not a regular file")) << loaded;
    const std::string opened = without_waiting(pipe, [&] {
      return error_of([&] { ryn::open_raster_source({pipe, 0}); });
    });
    EXPECT_TRUE(contains(opened, "not a regular file")) << opened;
  }

  // The PDF render service, on its own (the import's page count asks it first).
  const std::string pdf = pipe_named("probe.pdf");
  EXPECT_EQ(
      without_waiting(
          pdf, [&] { return error_of([&] { ryn::pdf_render_service().probe(pdf, 0, 300); }); }),
      "PdfRenderer: cannot open PDF file: " + pdf + ": not a regular file");
  EXPECT_EQ(
      without_waiting(
          pdf, [&] { return error_of([&] { ryn::pdf_render_service().render(pdf, 0, 300); }); }),
      "PdfRenderer: cannot open PDF file: " + pdf + ": not a regular file");
  EXPECT_EQ(
      without_waiting(pdf, [&] { return ryn::pdf_has_spot_white_candidate(pdf) ? "yes" : "no"; }),
      "no");
  const std::string probed = without_waiting(
      pdf, [&] { return error_of([&] { ryn::probe_image_metadata_for_page(pdf, 0); }); });
  EXPECT_TRUE(contains(probed, "not a regular file")) << probed;

  // An archive.
  const std::string zip = pipe_named("pipe.zip");
  EXPECT_EQ(without_waiting(zip, [&] { return ryn::has_zip_end_record(zip) ? "yes" : "no"; }),
            "no");
  const std::string read = without_waiting(zip, [&] {
    ryn::ZipCatalog catalog;
    std::string error;
    return ryn::read_central_directory(zip, catalog, error) ? std::string("read") : error;
  });
  EXPECT_TRUE(contains(read, "not a regular file")) << read;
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
  EXPECT_EQ(without_waiting(pdf,
                            [&] {
                              return session.add_paths({pdf, png, real}, window).message;
                            }),
            "Import accepted: 1 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s).");
  EXPECT_EQ(said, (std::vector<std::string>{"Import refused: " + pdf + " is not a regular file.",
                                            "Import refused: " + png + " is not a regular file.",
                                            "row real.png"}));
  // Add folder: a pipe in the folder is passed over (with a line in the log), the rest is read.
  const std::string folder = dir.file("folder");
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder + "/pipe.pdf").c_str(), 0600), 0);
  qelvo_test::write_file_bytes(folder + "/real.png", {0});
  EXPECT_EQ(ryn::gui::runtime::scan_import_folder(folder),
            std::vector<std::string>{folder + "/real.png"});
  // A pipe alone: the request fails with the same words.
  said.clear();
  const ryn::qtui::CommandResult alone = session.add_paths({pdf}, window);
  EXPECT_NE(alone.status, 0);
  EXPECT_TRUE(contains(alone.message, "Import refused: " + pdf + " is not a regular file."))
      << alone.message;
}

}  // namespace
