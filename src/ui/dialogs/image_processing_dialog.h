#pragma once

// The "Image Processing" dialog: Auto Crop, the semi-transparency warning, AI upscale (threshold,
// device, timeout), the alpha clean-up after an upscale and the halftone parameters of
// settings.json's image_processing section. The one resizable settings dialog.
//
// The device combo lists the GPUs lazily: the first opening of its popup starts a detached worker
// that asks the GPU probe for the list, while a 100 ms timer on the GUI thread waits for the
// answer. The worker and the dialog share only a GpuProbeState; a dialog closed meanwhile leaves
// the worker to finish on its own.

#include <QComboBox>
#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ui_language.h"
#include "settings/image_processing.h"

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;
class QTimer;

namespace ryn {

struct GpuProbeEntry {
  std::int32_t id = 0;
  std::string name;  // UTF-8
};

// What the detection worker calls, on the worker thread; an empty list when nothing is found.
using GpuProbeFunction = std::function<std::vector<GpuProbeEntry>()>;
// Replaces the probe (tests); an empty function restores the program's own. Takes effect for
// detections started afterwards. GUI thread.
void set_gpu_probe_function(GpuProbeFunction probe);
// The program's own probe: the GPUs the upscaler reports; none without an upscaler.
std::vector<GpuProbeEntry> default_gpu_probe();

struct GpuProbeState {
  std::mutex mutex;
  bool done = false;
  std::vector<GpuProbeEntry> gpus;
};

// Item data of the device combo's temporary status lines.
inline constexpr int kTemporaryDeviceItem = -2;

class AiUpscaleDeviceComboBox : public QComboBox {
 public:
  explicit AiUpscaleDeviceComboBox(QWidget* parent);
  ~AiUpscaleDeviceComboBox() override;
  void set_popup_hook(std::function<void()> hook) { popup_hook_ = std::move(hook); }
  void showPopup() override;

 private:
  std::function<void()> popup_hook_;
};

class ImageProcessingDialog : public QDialog {
 public:
  ImageProcessingDialog(const ImageProcessingSettings& settings, UiLanguage language,
                        QWidget* parent = nullptr);
  ~ImageProcessingDialog() override;

  ImageProcessingSettings read_image_processing_dialog() const;
  void update_ai_controls();

  // GPU detection (the device combo's popup hook and the poll timer's slot).
  void start_gpu_detection();
  void poll_gpu_detection();
  bool gpu_probe_running() const { return probe_running_; }

 private:
  void fill_device_combo(const std::vector<GpuProbeEntry>& gpus);
  void select_gpu_id(int id);
  void add_temporary_item(const QString& text);
  void remove_temporary_items();
  void reopen_device_popup(bool was_open);

  UiLanguage language_;
  ImageProcessingSettings settings_;
  QPointer<QCheckBox> auto_crop_box_;
  QPointer<QDoubleSpinBox> transparency_spin_;
  QPointer<QCheckBox> ai_box_;
  // Why AI upscale cannot run on this machine (the upscaler's discovery text); empty when it can.
  // The switch is then off and cannot be switched on, and the text says why.
  QString ai_unavailable_reason_;
  QPointer<QDoubleSpinBox> below_dpi_spin_;
  QPointer<AiUpscaleDeviceComboBox> device_combo_;
  QPointer<QSpinBox> timeout_spin_;
  QPointer<QCheckBox> alpha_box_;
  QPointer<QDoubleSpinBox> alpha_spin_;
  QPointer<QCheckBox> halftone_box_;
  QPointer<QComboBox> pattern_combo_;
  QPointer<QDoubleSpinBox> cell_spin_;
  QPointer<QDoubleSpinBox> angle_spin_;
  QPointer<QCheckBox> from_center_box_;
  QPointer<QDoubleSpinBox> amplitude_spin_;
  QPointer<QDoubleSpinBox> wave_length_spin_;

  QPointer<QTimer> poll_timer_;
  std::shared_ptr<GpuProbeState> probe_state_;
  bool probe_running_ = false;
  bool gpus_loaded_ = false;
};

// True on OK with `out` filled; false (and `out` untouched) on Cancel and without a Qt
// application. The dialog keeps the size its constructor gave it and stays resizable.
bool show_image_processing_dialog(const ImageProcessingSettings& settings, UiLanguage language,
                                  ImageProcessingSettings& out);

}  // namespace ryn
