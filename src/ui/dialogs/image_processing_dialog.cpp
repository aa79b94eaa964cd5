#include "ui/dialogs/image_processing_dialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "ai/realesrgan_runtime.h"
#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

GpuProbeFunction& gpu_probe_slot() {
  static GpuProbeFunction probe;
  return probe;
}

struct PatternItem {
  const char* key;
  const char* english;
};

constexpr PatternItem kPatternItems[] = {
    {"grid", "Grid"},           {"grid_dots", "Grid dots"},         {"lines", "Lines"},
    {"mesh_wave", "Mesh wave"}, {"dot_mesh_wave", "Dot mesh wave"}, {"dot_wave", "Dot wave"},
    {"line_wave", "Line wave"},
};

// The combo's key of a stored pattern code.
const char* pattern_display_key(std::int32_t code) {
  switch (code) {
    case 0:
    case 1:
    case 7:
      return "grid_dots";
    case 2:
    case 3:
    case 8:
      return "lines";
    case 4:
    case 5:
    case 13:
      return "noise";
    case 9:
      return "mesh_wave";
    case 10:
      return "dot_mesh_wave";
    case 11:
      return "dot_wave";
    case 12:
      return "line_wave";
    default:
      return "grid";
  }
}

// The wave length as the dialog shows it: (px - 200) / 10 within 0..180.
double shown_wave_length(double px) {
  if (!std::isfinite(px)) px = 200.0;
  return std::clamp((px - 200.0) / 10.0, 0.0, 180.0);
}

QDoubleSpinBox* make_spin(QWidget* parent, double min, double max, double step, double value,
                          const QString& suffix) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setDecimals(0);
  spin->setRange(min, max);
  if (step > 0) spin->setSingleStep(step);
  spin->setSuffix(suffix);
  spin->setValue(value);
  return spin;
}

// A row of several widgets: a plain widget with a horizontal layout (margins 0, spacing 12).
QHBoxLayout* make_row(QWidget*& row, QWidget* parent) {
  row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  return layout;
}

}  // namespace

void set_gpu_probe_function(GpuProbeFunction probe) { gpu_probe_slot() = std::move(probe); }

std::vector<GpuProbeEntry> default_gpu_probe() {
  // A not-available record: the probe looks for the upscaler itself.
  std::vector<GpuProbeEntry> gpus;
  for (const VulkanGpu& gpu : probe_vulkan_gpus(RealEsrganRuntime{})) gpus.push_back({gpu.id, gpu.name});
  return gpus;
}

AiUpscaleDeviceComboBox::AiUpscaleDeviceComboBox(QWidget* parent) : QComboBox(parent) {}
AiUpscaleDeviceComboBox::~AiUpscaleDeviceComboBox() = default;

void AiUpscaleDeviceComboBox::showPopup() {
  if (popup_hook_) popup_hook_();
  QComboBox::showPopup();
}

ImageProcessingDialog::ImageProcessingDialog(const ImageProcessingSettings& settings,
                                             UiLanguage language, QWidget* parent)
    : QDialog(parent), language_(language), settings_(normalize_image_processing_settings(settings)) {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  qtui::prepare_resizable_dialog_window(this);
  setWindowTitle(tr("Image Processing"));
  setModal(true);
  setMinimumWidth(520);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(14);

  auto_crop_box_ = new QCheckBox(tr("Auto crop transparent margins"), this);
  auto_crop_box_->setChecked(settings_.auto_crop_enabled);
  layout->addWidget(auto_crop_box_);

  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(10);
  const auto add_row = [&](const QString& text, QWidget* field, QWidget* buddy) {
    auto* label = new QLabel(text, this);
    label->setBuddy(buddy);
    form->addRow(label, field);
  };

  transparency_spin_ = make_spin(this, 0, 100, 1, settings_.transparency_threshold_pct, " %");
  add_row(tr("Semi-transparency warning:"), transparency_spin_, transparency_spin_);

  QWidget* row = nullptr;
  QHBoxLayout* row_layout = make_row(row, this);
  ai_box_ = new QCheckBox(tr("Auto AI upscale below DPI"), row);
  if (const RealEsrganRuntime runtime = find_realesrgan_runtime(); !runtime.available) {
    ai_unavailable_reason_ = QString::fromStdString(
        runtime.error.empty() ? std::string("RealESRGAN runtime is not available.") : runtime.error);
  }
  ai_box_->setChecked(settings_.ai_upscale_enabled && ai_unavailable_reason_.isEmpty());
  below_dpi_spin_ = make_spin(row, 1, 1200, 10, settings_.ai_upscale_below_dpi, " DPI");
  row_layout->addWidget(ai_box_, 1);
  row_layout->addWidget(below_dpi_spin_, 0);
  add_row(tr("AI upscaler:"), row, ai_box_);
  if (!ai_unavailable_reason_.isEmpty()) {
    auto* reason = new QLabel(tr("AI upscale is off: ") + ai_unavailable_reason_, this);
    reason->setObjectName("aiUpscaleUnavailable");
    reason->setWordWrap(true);
    form->addRow(QString(), reason);
  }

  row_layout = make_row(row, this);
  device_combo_ = new AiUpscaleDeviceComboBox(row);
  timeout_spin_ = make_clamped_spin_box(row, 1, 3600,
                                        static_cast<int>(std::min<std::uint32_t>(
                                            settings_.ai_upscale_timeout_seconds, 3600)));
  timeout_spin_->setSingleStep(15);
  timeout_spin_->setSuffix(tr(" sec"));
  row_layout->addWidget(device_combo_, 1);
  row_layout->addWidget(timeout_spin_, 0);
  add_row(tr("Device / timeout:"), row, device_combo_);

  row_layout = make_row(row, this);
  alpha_box_ = new QCheckBox(tr("Clear alpha below"), row);
  alpha_box_->setChecked(settings_.post_upscale_alpha_cleanup_enabled);
  alpha_spin_ = make_spin(row, 0, 100, 1, settings_.post_upscale_alpha_cutoff_pct, " %");
  row_layout->addWidget(alpha_box_, 1);
  row_layout->addWidget(alpha_spin_, 0);
  add_row(tr("Post-upscale alpha:"), row, alpha_box_);

  row_layout = make_row(row, this);
  halftone_box_ = new QCheckBox(tr("Halftone alpha"), row);
  halftone_box_->setChecked(settings_.halftone_enabled);
  pattern_combo_ = new QComboBox(row);
  for (const PatternItem& item : kPatternItems) {
    pattern_combo_->addItem(tr(item.english), QString::fromLatin1(item.key));
  }
  pattern_combo_->addItem(QStringLiteral("Noise"), QStringLiteral("noise"));
  const int pattern_index =
      pattern_combo_->findData(QString::fromLatin1(pattern_display_key(settings_.halftone_pattern)));
  pattern_combo_->setCurrentIndex(std::max(pattern_index, 0));
  cell_spin_ = make_spin(row, 2, 128, 0, settings_.halftone_cell_px, " px");
  row_layout->addWidget(halftone_box_, 0);
  row_layout->addWidget(pattern_combo_, 1);
  row_layout->addWidget(cell_spin_, 0);
  add_row(tr("Halftone:"), row, halftone_box_);

  row_layout = make_row(row, this);
  angle_spin_ = make_spin(row, -180, 180, 5, settings_.halftone_angle_degrees, QStringLiteral("°"));
  from_center_box_ = new QCheckBox(tr("From center"), row);
  from_center_box_->setChecked(settings_.halftone_from_center);
  row_layout->addWidget(angle_spin_);
  row_layout->addWidget(from_center_box_);
  row_layout->addStretch();
  add_row(tr("Halftone angle:"), row, angle_spin_);

  row_layout = make_row(row, this);
  amplitude_spin_ = make_spin(row, 0, 128, 1, settings_.halftone_wave_amplitude_px, " px");
  amplitude_spin_->setPrefix(QStringLiteral("A "));
  wave_length_spin_ = make_spin(row, 0, shown_wave_length(2000.0), 1,
                                shown_wave_length(settings_.halftone_wave_length_px), QString());
  wave_length_spin_->setPrefix(QStringLiteral("L "));
  row_layout->addWidget(amplitude_spin_);
  row_layout->addWidget(wave_length_spin_);
  row_layout->addStretch();
  add_row(tr("Halftone wave:"), row, amplitude_spin_);
  layout->addLayout(form);

  auto* note = new QLabel(
      tr("Crop is applied before layout and RIP. AI upscale keeps the print size and only "
         "increases raster detail when the effective DPI is below the threshold."),
      this);
  note->setWordWrap(true);
  note->setFrameShape(QFrame::StyledPanel);
  note->setContentsMargins(10, 8, 10, 8);
  layout->addWidget(note);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  buttons->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  fill_device_combo({});
  connect(ai_box_, &QCheckBox::toggled, this, [this] { update_ai_controls(); });
  device_combo_->set_popup_hook([this] { start_gpu_detection(); });
  update_ai_controls();
  qtui::fit_widget_to_size_hint(this);
}

// The poll timer is a child and dies with the dialog; a running worker keeps its own reference
// to the shared state and never touches the dialog.
ImageProcessingDialog::~ImageProcessingDialog() = default;

void ImageProcessingDialog::update_ai_controls() {
  if (!ai_box_) return;
  ai_box_->setEnabled(ai_unavailable_reason_.isEmpty());
  ai_box_->setToolTip(ai_unavailable_reason_);
  const bool on = ai_box_->isChecked();
  for (QWidget* widget : {static_cast<QWidget*>(below_dpi_spin_.data()),
                          static_cast<QWidget*>(device_combo_.data()),
                          static_cast<QWidget*>(timeout_spin_.data())}) {
    if (widget != nullptr) widget->setEnabled(on);
  }
}

void ImageProcessingDialog::fill_device_combo(const std::vector<GpuProbeEntry>& gpus) {
  if (!device_combo_) return;
  device_combo_->clear();
  device_combo_->addItem(qtui::inline_text(language_, "Auto"), -1);
  for (const GpuProbeEntry& gpu : gpus) {
    device_combo_->addItem(QStringLiteral("GPU %1: %2").arg(gpu.id).arg(QString::fromStdString(gpu.name)),
                           gpu.id);
  }
  if (settings_.ai_upscale_device == AiUpscaleDevice::Gpu && settings_.ai_upscale_gpu_id >= 0) {
    select_gpu_id(settings_.ai_upscale_gpu_id);
  } else {
    device_combo_->setCurrentIndex(0);
  }
}

void ImageProcessingDialog::select_gpu_id(int id) {
  if (id < 0 || !device_combo_) return;
  int index = device_combo_->findData(id);
  if (index < 0) {
    device_combo_->addItem(QStringLiteral("GPU %1").arg(id), id);
    index = device_combo_->count() - 1;
  }
  device_combo_->setCurrentIndex(index);
}

void ImageProcessingDialog::add_temporary_item(const QString& text) {
  remove_temporary_items();
  if (device_combo_) device_combo_->addItem(text, kTemporaryDeviceItem);
}

void ImageProcessingDialog::remove_temporary_items() {
  if (!device_combo_) return;
  for (int index = device_combo_->count() - 1; index >= 0; --index) {
    if (device_combo_->itemData(index).toInt() == kTemporaryDeviceItem) device_combo_->removeItem(index);
  }
}

void ImageProcessingDialog::start_gpu_detection() {
  if (gpus_loaded_ || probe_running_) return;
  probe_running_ = true;
  add_temporary_item(qtui::inline_text(language_, "Detecting GPUs..."));
  probe_state_ = std::make_shared<GpuProbeState>();
  GpuProbeFunction probe = gpu_probe_slot() ? gpu_probe_slot() : GpuProbeFunction(default_gpu_probe);
  std::thread([state = probe_state_, probe = std::move(probe)] {
    std::vector<GpuProbeEntry> gpus = probe();
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->gpus = std::move(gpus);
    state->done = true;
  }).detach();
  if (!poll_timer_) {
    poll_timer_ = new QTimer(this);
    poll_timer_->setInterval(100);
    connect(poll_timer_, &QTimer::timeout, this, [this] { poll_gpu_detection(); });
  }
  poll_timer_->start();
}

void ImageProcessingDialog::poll_gpu_detection() {
  if (!probe_state_) return;
  std::vector<GpuProbeEntry> gpus;
  {
    const std::lock_guard<std::mutex> lock(probe_state_->mutex);
    if (!probe_state_->done) return;
    gpus = probe_state_->gpus;
  }
  if (poll_timer_) poll_timer_->stop();
  probe_state_.reset();
  const bool was_open = device_combo_ && device_combo_->view() != nullptr &&
                        device_combo_->view()->isVisible();
  const int previous = device_combo_ ? device_combo_->currentData().toInt() : -1;
  remove_temporary_items();
  if (gpus.empty()) {
    add_temporary_item(qtui::inline_text(language_, "No GPUs detected. Open again to retry."));
    probe_running_ = false;
    if (previous >= 0) select_gpu_id(previous);
  } else {
    gpus_loaded_ = true;
    fill_device_combo(gpus);
    if (previous < 0) {
      if (device_combo_) device_combo_->setCurrentIndex(0);
    } else {
      select_gpu_id(previous);
    }
  }
  reopen_device_popup(was_open);
}

void ImageProcessingDialog::reopen_device_popup(bool was_open) {
  if (!was_open || !device_combo_) return;
  device_combo_->hidePopup();
  QPointer<ImageProcessingDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->device_combo_) return;
    if (self->device_combo_->isEnabled() && self->isVisible()) {
      self->device_combo_->QComboBox::showPopup();
    }
  });
}

ImageProcessingSettings ImageProcessingDialog::read_image_processing_dialog() const {
  ImageProcessingSettings s = settings_;
  const auto spin = [](const QPointer<QDoubleSpinBox>& box, double fallback) {
    return box ? box->value() : fallback;
  };
  const auto checked = [](const QPointer<QCheckBox>& box) { return box && box->isChecked(); };
  s.auto_crop_enabled = checked(auto_crop_box_);
  s.transparency_threshold_pct = static_cast<float>(spin(transparency_spin_, 11));
  s.ai_upscale_enabled = checked(ai_box_);
  s.ai_upscale_below_dpi = static_cast<float>(spin(below_dpi_spin_, 120));
  s.ai_upscale_preview_enabled = true;
  s.ai_upscale_pre_rip_enabled = true;
  s.ai_upscale_timeout_seconds =
      timeout_spin_ ? static_cast<std::uint32_t>(timeout_spin_->value()) : 180u;
  const int device = device_combo_ ? device_combo_->currentData().toInt() : -1;
  s.ai_upscale_device = device >= 0 ? AiUpscaleDevice::Gpu : AiUpscaleDevice::Auto;
  s.ai_upscale_gpu_id = device >= 0 ? device : -1;
  s.post_upscale_alpha_cleanup_enabled = checked(alpha_box_);
  s.post_upscale_alpha_cutoff_pct = static_cast<float>(spin(alpha_spin_, 80));
  s.halftone_enabled = checked(halftone_box_);
  if (pattern_combo_) {
    s.halftone_pattern = parse_halftone_pattern(pattern_combo_->currentData().toString().toStdString());
  }
  s.halftone_cell_px = static_cast<float>(spin(cell_spin_, 8));
  s.halftone_angle_degrees = static_cast<float>(spin(angle_spin_, 45));
  s.halftone_from_center = checked(from_center_box_);
  s.halftone_wave_amplitude_px = static_cast<float>(spin(amplitude_spin_, 6));
  if (wave_length_spin_) {
    double shown = wave_length_spin_->value();
    if (!std::isfinite(shown)) shown = 0;
    s.halftone_wave_length_px = static_cast<float>(std::clamp(shown, 0.0, 180.0) * 10.0 + 200.0);
  } else {
    s.halftone_wave_length_px = 200.0f;
  }
  s.halftone_wave_phase_degrees = 0.0f;
  s.color_knockout_enabled = false;
  return normalize_image_processing_settings(s);
}

bool show_image_processing_dialog(const ImageProcessingSettings& settings, UiLanguage language,
                                  ImageProcessingSettings& out) {
  if (qtui::qt_application() == nullptr) return false;
  ImageProcessingDialog dialog(settings, language);
  qtui::apply_dark_title_bar(&dialog);
  if (dialog.exec() != QDialog::Accepted) return false;
  out = dialog.read_image_processing_dialog();
  return true;
}

}  // namespace ryn
