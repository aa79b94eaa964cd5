#include "updater/progress_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <algorithm>

namespace ryn::updater {

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 236;
constexpr int kMargin = 28;
constexpr int kButtonWidth = 170;
constexpr int kButtonHeight = 32;
constexpr auto kRepaintInterval = std::chrono::milliseconds(250);

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QFont font_of(const QFont& base, double points, bool semi_bold) {
  QFont f = base;
  f.setPointSizeF(points);
  if (semi_bold) f.setWeight(QFont::DemiBold);
  return f;
}

}  // namespace

UpdaterProgressWindow::UpdaterProgressWindow() {
  setWindowTitle(QString::fromUtf8(kUpdaterTitle));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowStaysOnTopHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
  button_ = new QPushButton(this);
  button_->setObjectName("forceCloseButton");
  button_->setGeometry(kWidth - kMargin - kButtonWidth, 194, kButtonWidth, kButtonHeight);
  connect(button_, &QPushButton::clicked, this, [this] {
    force_close_requested_ = true;
    refresh_force_close_button();
  });
  refresh_force_close_button();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(std::max(0, area.x() + (area.width() - kWidth) / 2),
         std::max(0, area.y() + (area.height() - kHeight) / 2));
  }
}

UpdaterProgressWindow::~UpdaterProgressWindow() = default;

void UpdaterProgressWindow::set_clock_for_testing(
    std::function<std::chrono::steady_clock::time_point()> clock) {
  clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point UpdaterProgressWindow::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void UpdaterProgressWindow::drain() { QCoreApplication::processEvents(); }

void UpdaterProgressWindow::show_and_repaint() {
  if (!isVisible()) show();
  repaint();
  drain();
}

void UpdaterProgressWindow::set_phase(const std::string& status, const std::string& detail,
                                      int percent) {
  status_ = q(status);
  detail_ = q(detail);
  progress_.clear();
  bytes_done_ = 0;
  bytes_total_ = 0;
  percent_ = percent;
  last_repaint_time_.reset();
  last_repaint_bytes_ = 0;
  last_repaint_percent_ = -2;
  show_and_repaint();
}

void UpdaterProgressWindow::report_download_progress(const std::string& origin_role,
                                                     std::uint64_t done, std::uint64_t total,
                                                     std::uint64_t bytes_per_second) {
  const DownloadProgressTexts t = download_progress_texts(origin_role, done, total, bytes_per_second);
  status_ = q(t.status);
  detail_ = q(t.detail);
  bytes_done_ = done;
  bytes_total_ = total;
  percent_ = t.percent;
  progress_ = q(t.bytes_line);
  const auto at = now();
  const bool first = !last_repaint_time_.has_value();
  const bool complete = total > 0 && done >= total;
  const bool due = !first && at - *last_repaint_time_ >= kRepaintInterval &&
                   (percent_ != last_repaint_percent_ || done != last_repaint_bytes_);
  if (first || complete || due) {
    last_repaint_time_ = at;
    last_repaint_bytes_ = done;
    last_repaint_percent_ = percent_;
    ++progress_repaints_;
    show_and_repaint();
  } else {
    drain();
  }
}

void UpdaterProgressWindow::set_force_close_available(bool available) {
  force_close_available_ = available;
  if (!available) force_close_requested_ = false;
  refresh_force_close_button();
  update();
  drain();
}

void UpdaterProgressWindow::refresh_force_close_button() {
  button_->setText(force_close_requested_ ? "Closing..." : "Force close QELVO");
  button_->setEnabled(force_close_available_ && !force_close_requested_);
  button_->setGeometry(width() - kMargin - kButtonWidth, 194, kButtonWidth, kButtonHeight);
  button_->setVisible(force_close_available_);
}

void UpdaterProgressWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width();
  p.fillRect(rect(), QColor(0x1F, 0x23, 0x28));
  const QFont base = QApplication::font();
  const QFont body = font_of(base, 10, false);
  const QFont status_font = font_of(base, 10, true);
  const QFont percent_font = font_of(base, 12, true);
  const QFont small = font_of(base, 9, false);

  const QRect status_rect(kMargin, 26, w - 2 * kMargin, 28);
  p.setFont(status_font);
  p.setPen(QColor(0xEA, 0xF2, 0xFC));
  const QString status = status_.isEmpty() ? QStringLiteral("Preparing update...") : status_;
  p.drawText(status_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(status_font).elidedText(status, Qt::ElideRight, status_rect.width()));

  const QRect detail_rect(kMargin, 66, w - 2 * kMargin, 52);
  p.setFont(body);
  p.setPen(QColor(0xDD, 0xE7, 0xF4));
  p.drawText(detail_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, detail_);

  const QRect track(kMargin, 146, w - 2 * kMargin, 38);
  p.fillRect(track, QColor(0x0F, 0x12, 0x16));
  if (percent_ >= 0) {
    const int fill = std::min(percent_, 100) * track.width() / 100;
    if (fill > 0) p.fillRect(QRect(track.left(), track.top(), fill, track.height()), QColor(0x5B, 0x9E, 0xF5));
  }
  p.setPen(QColor(0x40, 0x4A, 0x58));
  p.setBrush(Qt::NoBrush);
  p.drawRect(track.adjusted(0, 0, -1, -1));
  p.setFont(percent_font);
  p.setPen(Qt::white);
  const QString percent_text = percent_ < 0 ? QStringLiteral("Working...")
                                            : QString::number(std::min(percent_, 100)) + "%";
  p.drawText(track.adjusted(0, -3, 0, 3), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
             percent_text);

  if (!progress_.isEmpty()) {
    const int right = w - kMargin - (force_close_available_ ? 184 : 0);
    const QRect line(kMargin, 198, right - kMargin, 26);
    p.setFont(small);
    p.setPen(QColor(0xBE, 0xCD, 0xDF));
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(small).elidedText(progress_, Qt::ElideRight, line.width()));
  }
}

void UpdaterProgressWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  showMinimized();
}

namespace {

class QtUpdaterUi final : public UpdaterUi {
 public:
  void set_phase(const std::string& status, const std::string& detail, int percent) override {
    window().set_phase(status, detail, percent);
  }
  void report_download_progress(const std::string& origin_role, std::uint64_t done,
                                std::uint64_t total, std::uint64_t bytes_per_second) override {
    window().report_download_progress(origin_role, done, total, bytes_per_second);
  }
  bool window_shown() const override { return window_ != nullptr; }
  void destroy_window() override {
    if (!window_) return;
    window_.reset();
    QCoreApplication::processEvents();
  }
  void set_force_close_available(bool available) override {
    window().set_force_close_available(available);
  }
  bool force_close_requested() const override {
    return window_ != nullptr && window_->force_close_requested();
  }
  void drain_events() override { QCoreApplication::processEvents(); }

  void show_box(const std::string& text, UpdaterBoxIcon icon) override {
    QMessageBox box(to_icon(icon), QString::fromUtf8(kUpdaterTitle), q(text), QMessageBox::Ok);
    box.exec();
  }
  UpdaterBoxAnswer ask_yes_no_cancel(const std::string& text, UpdaterBoxIcon icon) override {
    QMessageBox box(to_icon(icon), QString::fromUtf8(kUpdaterTitle), q(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
      case QMessageBox::Yes: return UpdaterBoxAnswer::yes;
      case QMessageBox::No: return UpdaterBoxAnswer::no;
      default: return UpdaterBoxAnswer::cancel;
    }
  }
  bool open_in_browser(const std::string& url) override {
    if (url.empty()) return false;
    return QDesktopServices::openUrl(QUrl(q(url)));
  }
  bool copy_text_to_clipboard(const std::string& text) override {
    if (text.empty()) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    clipboard->setText(q(text));
    return clipboard->text() == q(text);
  }

 private:
  static QMessageBox::Icon to_icon(UpdaterBoxIcon icon) {
    switch (icon) {
      case UpdaterBoxIcon::warning: return QMessageBox::Warning;
      case UpdaterBoxIcon::information: return QMessageBox::Information;
      default: return QMessageBox::Critical;
    }
  }
  UpdaterProgressWindow& window() {
    if (!window_) window_ = std::make_unique<UpdaterProgressWindow>();
    return *window_;
  }
  std::unique_ptr<UpdaterProgressWindow> window_;
};

}  // namespace

std::unique_ptr<UpdaterUi> make_qt_updater_ui() { return std::make_unique<QtUpdaterUi>(); }

}  // namespace ryn::updater
