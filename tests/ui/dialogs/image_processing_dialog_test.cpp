/*
 * Builds the image processing dialog from stored settings, works its widgets and checks the
 * settings it gives back, then checks the GPU detection that fills its device list. Detection runs
 * on another thread and its result reaches the dialog through the event loop, so the waits process
 * events as they poll. HeldProbe replaces the process-wide probe function and blocks it until the
 * test supplies an answer, which makes the state in between visible. The AI controls depend on
 * whether an upscaler is found, so tests that need a known state set the environment variable
 * naming it before they build the dialog.
 */
#include "ui/dialogs/image_processing_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSizeGrip>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "dialog_test_support.h"
#include "support/fake_upscaler.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using ryn::ImageProcessingDialog;
using ryn::ImageProcessingSettings;
using ryn::UiLanguage;

// Recognised by its prefix, including the blank after the L; a changed prefix makes this return
// null.
QDoubleSpinBox* wave_length_box(QWidget* dialog) {
  for (auto* spin : dialog->findChildren<QDoubleSpinBox*>()) {
    if (spin->prefix() == "L ") return spin;
  }
  return nullptr;
}

// Takes the first combo that is not the device list. This works while the dialog has one plain
// combo; with a second, the result would depend on child order.
QComboBox* pattern_combo(QWidget* dialog) {
  for (auto* combo : dialog->findChildren<QComboBox*>()) {
    if (dynamic_cast<ryn::AiUpscaleDeviceComboBox*>(combo) == nullptr) return combo;
  }
  return nullptr;
}

// findChildren<QComboBox*> returns subclasses as well, so the cast is what singles out the device
// list.
ryn::AiUpscaleDeviceComboBox* device_combo(QWidget* dialog) {
  for (auto* combo : dialog->findChildren<QComboBox*>()) {
    if (auto* device = dynamic_cast<ryn::AiUpscaleDeviceComboBox*>(combo)) return device;
  }
  return nullptr;
}

TEST(ImageProcessingDialog, WaveLengthShownInStepsOfTenAboveTwoHundred) {
  const struct {
    float stored;
    double shown;
    // Stored and shown are related by stored = 200 + 10 * shown. 270 shows as 7 and is saved as
    // 270; 2500 would need 230, stops at the maximum of 180 and is saved as 2000.
    float saved;
  } cases[] = {{200, 0, 200}, {2000, 180, 2000}, {2500, 180, 2000}, {270, 7, 270}};
  for (const auto& c : cases) {
    ImageProcessingSettings s;
    s.halftone_wave_length_px = c.stored;
    ImageProcessingDialog dialog(s, UiLanguage::English);
    QDoubleSpinBox* box = wave_length_box(&dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value(), c.shown) << c.stored;
    EXPECT_EQ(box->maximum(), 180);
    EXPECT_EQ(dialog.read_image_processing_dialog().halftone_wave_length_px, c.saved) << c.stored;
  }
  ImageProcessingDialog dialog(ImageProcessingSettings{}, UiLanguage::English);
  // The reverse direction, from an edit: 200 + 10 * 7 = 270.
  wave_length_box(&dialog)->setValue(7);
  EXPECT_EQ(dialog.read_image_processing_dialog().halftone_wave_length_px, 270.0f);
}

TEST(ImageProcessingDialog, PatternCodesOpenOnTheirItemAndSaveTheirSuccessor) {
  const struct {
    int stored;
    QString shown;
    // Opening and reading back is enough to change some codes, with no edit by the operator: 1 is
    // saved as 7, 4 as 13 and 20 as 6, while 12 stays 12.
    int saved;
  } cases[] = {{1, "Grid dots", 7}, {4, "Noise", 13}, {20, "Grid", 6}, {12, "Line wave", 12}};
  for (const auto& c : cases) {
    ImageProcessingSettings s;
    s.halftone_pattern = c.stored;
    ImageProcessingDialog dialog(s, UiLanguage::English);
    EXPECT_EQ(pattern_combo(&dialog)->currentText(), c.shown) << c.stored;
    EXPECT_EQ(dialog.read_image_processing_dialog().halftone_pattern, c.saved) << c.stored;
  }
  ImageProcessingDialog russian(ImageProcessingSettings{}, UiLanguage::Russian);
  QComboBox* patterns = pattern_combo(&russian);
  // The last pattern name is the same in the Russian dialog as in the English one.
  EXPECT_EQ(patterns->itemText(patterns->count() - 1), "Noise");
}

// A fake upscaler named to the program, so the AI switch and its device list are enabled
// whatever is installed on the machine.
struct InstalledUpscaler {
  // Member order matters: the folder must exist before the upscaler is placed in it, and the
  // variable needs the upscaler's path. Destruction runs in reverse, so the environment guard goes
  // first and the folder last.
  qelvo_test::TempDir dir{"image_processing_upscaler"};
  qelvo_test::FakeUpscaler upscaler{dir.path() / "upscaler"};
  qelvo_test::ScopedEnv exe{"RYN_RIP_REALESRGAN_EXE", upscaler.exe().string()};
};

TEST(ImageProcessingDialog, OkForcesFourValuesAndKeepsWhatItDoesNotShow) {
  // An upscaler is installed: the AI switch is the operator's to turn off.
  const InstalledUpscaler upscaler;
  ImageProcessingSettings s;
  s.ai_upscale_enabled = true;
  // This value and the three after it are the opposite of what OK saves: preview and pre-RIP come
  // back true, knockout false and the phase 0.
  s.ai_upscale_preview_enabled = false;
  s.ai_upscale_pre_rip_enabled = false;
  s.color_knockout_enabled = true;
  s.halftone_wave_phase_degrees = 33;
  // From here to the background colour the values have no widget of their own, so they must pass
  // through the dialog unchanged.
  s.knockout_color_rgb = 0x123456;
  s.knockout_tolerance_pct = 40;
  s.knockout_softness_pct = 3;
  s.preview_background_mode = ryn::PreviewBackgroundMode::Solid;
  s.preview_background_color_rgb = 0x0A0B0C;
  s.ai_upscale_below_dpi = 300;
  s.ai_upscale_timeout_seconds = 90;

  ImageProcessingSettings out;
  qelvo_test::answer_dialog([](QDialog* d) {
    // Unchecking AI disables its three controls; their values are still read back.
    qelvo_test::button_with_text(d, "Auto AI upscale below DPI")->click();
    EXPECT_FALSE(device_combo(d)->isEnabled());
    // QDoubleSpinBox does not derive from QSpinBox, so this finds the integer box, which holds the
    // timeout.
    EXPECT_FALSE(d->findChild<QSpinBox*>()->isEnabled());
    for (auto* spin : d->findChildren<QDoubleSpinBox*>()) {
      if (spin->suffix() == " DPI") { EXPECT_FALSE(spin->isEnabled()); }
    }
    d->accept();
  });
  ASSERT_TRUE(ryn::show_image_processing_dialog(s, UiLanguage::English, out));
  EXPECT_FALSE(out.ai_upscale_enabled);
  EXPECT_TRUE(out.ai_upscale_preview_enabled);
  EXPECT_TRUE(out.ai_upscale_pre_rip_enabled);
  EXPECT_FALSE(out.color_knockout_enabled);
  EXPECT_EQ(out.halftone_wave_phase_degrees, 0.0f);
  EXPECT_EQ(out.ai_upscale_below_dpi, 300.0f);
  EXPECT_EQ(out.ai_upscale_timeout_seconds, 90u);
  EXPECT_EQ(out.knockout_color_rgb, 0x123456u);
  EXPECT_EQ(out.knockout_tolerance_pct, 40.0f);
  EXPECT_EQ(out.knockout_softness_pct, 3.0f);
  EXPECT_EQ(out.preview_background_mode, ryn::PreviewBackgroundMode::Solid);
  EXPECT_EQ(out.preview_background_color_rgb, 0x0A0B0Cu);
}

TEST(ImageProcessingDialog, AffixesInEnglishAndRussian) {
  for (const UiLanguage language : {UiLanguage::English, UiLanguage::Russian}) {
    ImageProcessingDialog dialog(ImageProcessingSettings{}, language);
    QStringList affixes;
    // Prefix and suffix are joined with a bar, so a box with the prefix "L " and no suffix gives
    // "L |". Sorting makes the comparison independent of child order.
    for (auto* spin : dialog.findChildren<QDoubleSpinBox*>()) affixes << spin->prefix() + "|" + spin->suffix();
    affixes.sort();
    // The list is the same for both languages; of the units checked here, only the seconds are
    // translated.
    EXPECT_EQ(affixes, QStringList({"A | px", "L |", "| %", "| %", "| DPI", "| px", "|°"}));
    EXPECT_EQ(dialog.findChild<QSpinBox*>()->suffix(),
              language == UiLanguage::Russian ? " сек" : " sec");
  }
}

TEST(ImageProcessingDialog, ResizableWithAGrip) {
  ImageProcessingSettings out;
  out.auto_crop_enabled = false;
  // A copy from before the call, to show that a rejected dialog writes nothing to out.
  const ImageProcessingSettings untouched = out;
  bool grip = false;
  bool grew = false;
  bool hint_valid = false;
  qelvo_test::answer_dialog([&](QDialog* d) {
    grip = d->isSizeGripEnabled();
    hint_valid = d->sizeHint().isValid() && d->minimumSize().width() >= 520;
    const QSize before = d->size();
    // Both sides must grow by exactly the amount asked for, which a fixed or capped size would
    // prevent.
    d->resize(before + QSize(200, 150));
    grew = d->width() == before.width() + 200 && d->height() == before.height() + 150;
    d->reject();
  });
  EXPECT_FALSE(ryn::show_image_processing_dialog(ImageProcessingSettings{}, UiLanguage::English, out));
  EXPECT_EQ(out, untouched);
  EXPECT_TRUE(grip);
  EXPECT_TRUE(hint_valid);
  EXPECT_TRUE(grew);
}

// A probe the test holds until it releases it; counts its calls.
struct HeldProbe {
  struct Shared {
    std::mutex mutex;
    std::condition_variable released_cv;
    // This flag and the answer are guarded by the mutex; the two counters are atomic, so tests can
    // read them without it.
    bool released = false;
    std::vector<ryn::GpuProbeEntry> answer;
    std::atomic<int> calls{0};
    std::atomic<int> returned{0};
  };
  // The probe function keeps its own reference, so a probe thread that is still running has valid
  // state whatever happens to this object.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  HeldProbe() {
    ryn::set_gpu_probe_function([s = shared] {
      // Counted before the wait, so a test that sees calls == 1 knows the probe has begun and
      // cannot finish until released.
      ++s->calls;
      std::unique_lock<std::mutex> lock(s->mutex);
      // The condition also covers a release that came before the probe started: it then goes
      // straight on.
      s->released_cv.wait(lock, [&] { return s->released; });
      auto answer = s->answer;
      lock.unlock();
      ++s->returned;
      return answer;
    });
  }
  ~HeldProbe() {
    // The order matters: a blocked probe is let go first, then the calls under way are waited for,
    // and then an empty function brings back the program's own probe for later tests.
    release({});
    qelvo_test::wait_until([&] { return shared->returned == shared->calls; });
    ryn::set_gpu_probe_function({});
  }
  void release(std::vector<ryn::GpuProbeEntry> answer) {
    const std::lock_guard<std::mutex> lock(shared->mutex);
    // The first answer stands: another release has no effect until rearm, which lets the
    // destructor call this without checking.
    if (shared->released) return;
    shared->answer = std::move(answer);
    shared->released = true;
    shared->released_cv.notify_all();
  }
  // Makes the next probe block again. Call it once the earlier probe has returned, since one that
  // has not yet woken would go back to waiting.
  void rearm() {
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->released = false;
  }
};

QStringList items(QComboBox* combo) {
  QStringList list;
  for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
  return list;
}

TEST(GpuDetection, OnePopupOneProbeAndTwoGpusReopenThePopup) {
  const InstalledUpscaler upscaler;  // the popup comes back only on an enabled device list
  HeldProbe probe;
  ImageProcessingSettings s;
  s.ai_upscale_enabled = true;
  s.ai_upscale_device = ryn::AiUpscaleDevice::Gpu;
  s.ai_upscale_gpu_id = 3;
  ImageProcessingDialog dialog(s, UiLanguage::English);
  dialog.show();
  auto* combo = device_combo(&dialog);
  EXPECT_EQ(items(combo), QStringList({"Auto", "GPU 3"}));
  EXPECT_EQ(combo->currentText(), "GPU 3");

  combo->showPopup();
  combo->hidePopup();
  // The second opening comes while the first probe is still held, and calls == 1 below shows that
  // it joins that detection instead of starting another.
  combo->showPopup();
  EXPECT_EQ(combo->itemText(combo->count() - 1), "Detecting GPUs...");
  EXPECT_EQ(combo->itemData(combo->count() - 1).toInt(), -2);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return probe.shared->calls == 1; }));

  probe.release({{0, "Radeon"}, {1, "GeForce"}});
  // The answer arrives on another thread and is applied by the event loop, so events must be
  // processed while waiting. Four entries are Auto, the two GPUs found and the stored GPU 3.
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    QApplication::processEvents();
    return combo->count() == 4;
  }));
  EXPECT_EQ(items(combo), QStringList({"Auto", "GPU 0: Radeon", "GPU 1: GeForce", "GPU 3"}));
  EXPECT_EQ(combo->currentText(), "GPU 3");  // a stored id the probe does not list stays
  // The popup that was open comes back with the new list.
  EXPECT_TRUE(qelvo_test::wait_until([&] {
    QApplication::processEvents();
    return combo->view()->isVisible();
  }));
  combo->hidePopup();
  EXPECT_EQ(probe.shared->calls, 1);
  combo->showPopup();  // loaded: no second detection
  combo->hidePopup();
  EXPECT_EQ(probe.shared->calls, 1);
  EXPECT_EQ(dialog.read_image_processing_dialog().ai_upscale_gpu_id, 3);
  EXPECT_EQ(dialog.read_image_processing_dialog().ai_upscale_device, ryn::AiUpscaleDevice::Gpu);
}

TEST(GpuDetection, NothingFoundIsNoErrorAndTheNextPopupProbesAgain) {
  HeldProbe probe;
  ImageProcessingSettings s;
  s.ai_upscale_enabled = true;
  s.ai_upscale_device = ryn::AiUpscaleDevice::Gpu;
  s.ai_upscale_gpu_id = 2;
  ImageProcessingDialog dialog(s, UiLanguage::English);
  dialog.show();
  auto* combo = device_combo(&dialog);
  // Started directly rather than by a popup, so the test does not depend on the device list being
  // enabled.
  dialog.start_gpu_detection();
  probe.release({});
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    QApplication::processEvents();
    return !dialog.gpu_probe_running();
  }));
  EXPECT_EQ(items(combo), QStringList({"Auto", "GPU 2", "No GPUs detected. Open again to retry."}));
  EXPECT_EQ(combo->currentText(), "GPU 2");

  // Must come before the next start: otherwise the second probe would return at once and the
  // "Detecting" line could not be seen reliably.
  probe.rearm();
  dialog.start_gpu_detection();
  // A second call shows that an empty result does not count as loaded, unlike the list with two
  // GPUs in the test before.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return probe.shared->calls == 2; }));
  EXPECT_EQ(combo->itemText(combo->count() - 1), "Detecting GPUs...");
  // Choosing a temporary line saves device auto.
  combo->setCurrentIndex(combo->count() - 1);
  // The stored choice was GPU 2, but the temporary line stands for no device, so reading gives
  // Auto with the id -1.
  const ImageProcessingSettings read = dialog.read_image_processing_dialog();
  EXPECT_EQ(read.ai_upscale_device, ryn::AiUpscaleDevice::Auto);
  EXPECT_EQ(read.ai_upscale_gpu_id, -1);
}

// The program's own probe: no upscaler beside the test program and none named, so no GPU, and
// the combo says so instead of reporting an error.
TEST(GpuDetection, WithoutAnUpscalerTheProgramsProbeFindsNothing) {
  qelvo_test::ScopedEnv unset("RYN_RIP_REALESRGAN_EXE");
  EXPECT_TRUE(ryn::default_gpu_probe().empty());
  // An empty function selects the program's own probe instead of a replacement.
  ryn::set_gpu_probe_function({});
  ImageProcessingDialog dialog(ImageProcessingSettings{}, UiLanguage::English);
  dialog.start_gpu_detection();
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    QApplication::processEvents();
    return !dialog.gpu_probe_running();
  }));
  EXPECT_EQ(items(device_combo(&dialog)), QStringList({"Auto", "No GPUs detected. Open again to retry."}));
}

TEST(GpuDetection, ADialogClosedDuringItsProbeEndsCleanly) {
  HeldProbe probe;
  {
    auto dialog = std::make_unique<ImageProcessingDialog>(ImageProcessingSettings{}, UiLanguage::English);
    dialog->start_gpu_detection();
    // Waits until the probe is under way, so that leaving this block destroys the dialog in the
    // middle of a detection.
    ASSERT_TRUE(qelvo_test::wait_until([&] { return probe.shared->calls == 1; }));
  }
  probe.release({{0, "Late GPU"}});
  ASSERT_TRUE(qelvo_test::wait_until([&] { return probe.shared->returned == 1; }));
  // Delivers whatever the late answer may have queued; with the dialog gone, it must not touch it.
  QApplication::processEvents();
}

}  // namespace

namespace {

// Without an upscaler the AI switch is off, cannot be switched on, and says why; OK saves it off.
TEST(ImageProcessingDialog, AiUpscaleWithoutItsRuntimeIsOffWithTheReason) {
  qelvo_test::TempDir dir("image_processing_no_upscaler");
  // The variable names a path that does not exist, so no upscaler is found there.
  qelvo_test::ScopedEnv exe("RYN_RIP_REALESRGAN_EXE", (dir.path() / "missing").string());
  ImageProcessingSettings s;
  // Stored as on, so the unchecked box and the value read back at the end show that the missing
  // runtime overrides the setting.
  s.ai_upscale_enabled = true;
  ImageProcessingDialog dialog(s, UiLanguage::English);
  QCheckBox* box = nullptr;
  for (auto* b : dialog.findChildren<QCheckBox*>()) {
    if (b->text() == "Auto AI upscale below DPI") box = b;
  }
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(box->isEnabled());
  EXPECT_TRUE(box->toolTip().contains("RealESRGAN runtime not found")) << box->toolTip().toStdString();
  // Looked up by object name, which therefore has to stay the same in the dialog.
  auto* reason = dialog.findChild<QLabel*>("aiUpscaleUnavailable");
  ASSERT_NE(reason, nullptr);
  EXPECT_TRUE(reason->text().startsWith("AI upscale is off: RealESRGAN runtime not found"))
      << reason->text().toStdString();
  EXPECT_FALSE(dialog.read_image_processing_dialog().ai_upscale_enabled);
}

}  // namespace
