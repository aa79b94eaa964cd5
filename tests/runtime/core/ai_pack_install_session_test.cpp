#include "runtime/core/ai_pack_install_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace ryn::gui::runtime;
using Completion = ProductGuiBackgroundAiPackInstallCompletion;

// A worker the test lets finish: it writes the texts it is given, then waits for `release`.
struct HeldWorker {
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::shared_ptr<std::atomic<bool>> saw_cancel = std::make_shared<std::atomic<bool>>(false);

  AiPackInstallWorker make(std::vector<std::string> texts, std::string message = "done") {
    auto released_copy = released;
    auto cancel_seen = saw_cancel;
    return [=](AiPackInstallCancelQuery cancelled, AiPackInstallProgressSink sink) {
      for (const std::string& t : texts) sink(t);
      while (released_copy.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (cancelled()) {
          cancel_seen->store(true);
          break;
        }
      }
      Completion c;
      c.success = !cancelled();
      c.cancelled = cancelled();
      c.message = message;
      return c;
    };
  }
  void finish() { release->set_value(); }
};

Completion poll_until_done(ProductGuiBackgroundAiPackInstallSession& session,
                           ProductGuiBackgroundAiPackInstallPoll* last = nullptr) {
  ProductGuiBackgroundAiPackInstallPoll p;
  EXPECT_TRUE(qelvo_test::wait_until([&] {
    p = session.poll();
    return p.completion.has_value();
  }));
  if (last != nullptr) *last = p;
  return p.completion.value_or(Completion{});
}

TEST(AiPackInstallSession, OneTaskAtATimeAndOneCompletionEach) {
  ProductGuiBackgroundAiPackInstallSession session;
  EXPECT_FALSE(session.running());
  EXPECT_FALSE(session.busy());
  const ProductGuiBackgroundAiPackInstallPoll idle = session.poll();
  EXPECT_FALSE(idle.progress || idle.progress_changed || idle.completion);
  EXPECT_FALSE(session.start("x", {}));
  EXPECT_FALSE(session.running());

  HeldWorker first;
  ASSERT_TRUE(session.start("Preparing", first.make({})));
  HeldWorker second;
  EXPECT_FALSE(session.start("Other", second.make({})));  // the first keeps running
  EXPECT_TRUE(session.running());
  EXPECT_TRUE(session.busy());
  // The initial text counts as changed once; the same text later is unchanged.
  ProductGuiBackgroundAiPackInstallPoll p = session.poll();
  EXPECT_EQ(p.progress, "Preparing");
  EXPECT_TRUE(p.progress_changed);
  p = session.poll();
  EXPECT_EQ(p.progress, "Preparing");
  EXPECT_FALSE(p.progress_changed);
  EXPECT_FALSE(p.completion);

  first.finish();
  ProductGuiBackgroundAiPackInstallPoll last;
  const Completion done = poll_until_done(session, &last);
  EXPECT_TRUE(done.success);
  EXPECT_EQ(done.message, "done");
  EXPECT_EQ(last.progress, "Preparing");  // the last text comes with the completion
  EXPECT_FALSE(session.running());
  EXPECT_FALSE(session.poll().completion);  // exactly once
}

TEST(AiPackInstallSession, ProgressChangesAreReportedOnce) {
  ProductGuiBackgroundAiPackInstallSession session;
  // The worker writes A, then the same A again, then an empty text.
  std::promise<void> step1, step2, step3;
  auto s1 = step1.get_future().share(), s2 = step2.get_future().share(), s3 = step3.get_future().share();
  std::atomic<int> written{0};
  ASSERT_TRUE(session.start("start", [&](AiPackInstallCancelQuery, AiPackInstallProgressSink sink) {
    s1.wait();
    sink("A");
    written = 1;
    s2.wait();
    sink("A");
    written = 2;
    s3.wait();
    sink("");
    written = 3;
    return Completion{};
  }));
  EXPECT_TRUE(session.poll().progress_changed);  // "start"
  step1.set_value();
  ASSERT_TRUE(qelvo_test::wait_until([&] { return written == 1; }));
  ProductGuiBackgroundAiPackInstallPoll p = session.poll();
  EXPECT_EQ(p.progress, "A");
  EXPECT_TRUE(p.progress_changed);
  step2.set_value();
  ASSERT_TRUE(qelvo_test::wait_until([&] { return written == 2; }));
  p = session.poll();
  EXPECT_EQ(p.progress, "A");
  EXPECT_FALSE(p.progress_changed);  // written again, same text
  step3.set_value();
  ASSERT_TRUE(qelvo_test::wait_until([&] { return written == 3; }));
  ProductGuiBackgroundAiPackInstallPoll last;
  poll_until_done(session, &last);
  EXPECT_FALSE(last.progress);  // an empty text gives no progress
  EXPECT_FALSE(last.progress_changed);
}

TEST(AiPackInstallSession, BusyDiscardsAFinishedTaskAndStartWorksAgain) {
  ProductGuiBackgroundAiPackInstallSession session;
  std::atomic<bool> ended{false};
  ASSERT_TRUE(session.start("one", [&](AiPackInstallCancelQuery, AiPackInstallProgressSink) {
    ended = true;
    return Completion{};
  }));
  ASSERT_TRUE(qelvo_test::wait_until([&] { return ended.load(); }));
  // Finished but not collected: still held, so a start is refused...
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    return session.running() && !session.start("two", [](auto, auto) { return Completion{}; }) &&
           ended.load();
  }));
  // ...busy collects and discards it...
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !session.busy(); }));
  EXPECT_FALSE(session.running());
  // ...and the next start succeeds; its completion is its own.
  ASSERT_TRUE(session.start("three", [](auto, auto) {
    Completion c;
    c.message = "third";
    return c;
  }));
  EXPECT_EQ(poll_until_done(session).message, "third");
}

TEST(AiPackInstallSession, AWorkerExceptionComesOutOfThePollThatCollectsIt) {
  ProductGuiBackgroundAiPackInstallSession session;
  ASSERT_TRUE(session.start("x", [](auto, auto) -> Completion { throw std::runtime_error("worker broke"); }));
  std::string caught;
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    try {
      session.poll();
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    return !caught.empty();
  }));
  EXPECT_EQ(caught, "worker broke");
  EXPECT_FALSE(session.running());
  ASSERT_TRUE(session.start("again", [](auto, auto) { return Completion{}; }));
  poll_until_done(session);
}

TEST(AiPackInstallSession, ShutdownCancelsAndWaits) {
  ProductGuiBackgroundAiPackInstallSession idle;
  idle.shutdown();  // nothing visible
  EXPECT_FALSE(idle.running());

  ProductGuiBackgroundAiPackInstallSession session;
  HeldWorker worker;  // never released: only the cancel query ends it
  ASSERT_TRUE(session.start("x", worker.make({"working"})));
  session.shutdown();
  EXPECT_TRUE(worker.saw_cancel->load());
  EXPECT_FALSE(session.running());
  EXPECT_FALSE(session.poll().completion);  // discarded
}

ryn::UpdateComponent pack(std::vector<ryn::UpdateComponentFile> files = {}) {
  ryn::UpdateComponent c;
  c.id = "background-removal.ben2-winml";
  c.files = std::move(files);
  return c;
}

TEST(AiPackInstallFunctions, ComponentAndModelEntryLookups) {
  ryn::UpdateComponent other = pack();
  other.id = "background-removal.ben2-winml ";
  ryn::UpdateComponent upper = pack();
  upper.id = "Background-Removal.BEN2-WinML";
  ryn::UpdateComponent wanted = pack();
  wanted.version = "7";
  EXPECT_FALSE(find_ai_pack_component({other, upper}));
  const auto found = find_ai_pack_component({other, wanted, upper});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "7");

  struct Case {
    const char* path;
    std::uint64_t size;
    bool found;
  };
  const Case cases[] = {
      {"background_removal_models\\ben2_base_fp16.onnx", 10, true},
      {"background_removal_models/ben2_base_fp16.onnx", 10, true},
      {"background_removal_models/ben2_base_fp16.onnx", 0, false},
      {"Background_Removal_Models/ben2_base_fp16.onnx", 10, false},
      {"/background_removal_models/ben2_base_fp16.onnx", 10, false},
      {"background_removal_models/ben2_base_fp16.onnx.part", 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto model = resolve_ben2_model_path(pack({{"readme.txt", "aa", 3}, {c.path, "bb", c.size}}));
    ASSERT_EQ(model.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(model->path, c.path);  // as listed
      EXPECT_EQ(model->sha256, "bb");
      EXPECT_EQ(model->size_bytes, c.size);
    }
  }
}

TEST(AiPackInstallFunctions, SafeRelativePaths) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {
      {"", false},        {"/a", false},      {"\\a", false},    {"C:\\a", false},  {"c:/a", false},
      {"a/", false},      {"a\\", false},     {"a//b", false},   {"./a", false},    {"a/../b", false},
      {"..", false},      {"a/.", false},     {"a", true},       {"a/b.onnx", true}, {"a\\b\\c", true},
      {"..a/b.", true},   {"C:a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << '"' << c.path << '"';
}

TEST(AiPackInstallFunctions, InstallerPathSpeedAndHost) {
  qelvo_test::TempDir tmp{"qelvo_ai_pack_tmp"};
  qelvo_test::ScopedEnv env{"TMPDIR", tmp.path().string()};
  const std::filesystem::path folder = tmp.path() / ("QELVO-" + std::to_string(::getuid()));
  ryn::UpdateComponent c = pack();
  c.version = "1.4.0 beta/2";
  EXPECT_EQ(ai_pack_installer_download_path(c), folder / "qelvo_background-removal.ben2-winml_1.4.0_beta_2.exe");
  c.version.clear();
  EXPECT_EQ(ai_pack_installer_download_path(c), folder / "qelvo_background-removal.ben2-winml_current.exe");
  c.version = "1.4.0";
  EXPECT_EQ(ai_pack_installer_download_path(c), folder / "qelvo_background-removal.ben2-winml_1.4.0.exe");
  c.version = "\xc3\xa9";  // each byte of a multi-byte character
  EXPECT_EQ(ai_pack_installer_download_path(c).filename(), "qelvo_background-removal.ben2-winml___.exe");
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  EXPECT_EQ(format_download_speed(0), "? MB/s");
  EXPECT_EQ(format_download_speed(1), "0.00 MB/s");
  EXPECT_EQ(format_download_speed(1572864), "1.50 MB/s");
  EXPECT_EQ(format_download_speed(3145728), "3.00 MB/s");

  struct Host {
    const char* url;
    const char* host;
  };
  const Host hosts[] = {
      {"https://dl.example.test/pack.exe?x=1", "dl.example.test"},
      {"https://user:pw@a@dl.example.test:8443/p", "dl.example.test:8443"},
      {"dl.example.test/pack.exe", "dl.example.test"},
      {"host#frag", "host"},
      {"https:///pack.exe", "unknown-host"},
      {"", "unknown-host"},
      {"https://mirror.test?q", "mirror.test"},
  };
  for (const Host& h : hosts) EXPECT_EQ(url_host(h.url), h.host) << h.url;
}

}  // namespace
