// The response graphs of the Linearization Settings panel and their zoom window.

#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "settings/linearization_channel.h"
#include "ui/linearization/linearization_dialog.h"
#include "ui/linearization/tone_graph.h"
#include "ui/theme/dialog_helpers.h"

namespace ryn {

namespace {

// Samples per curve: 121 points from 0 to 100 %.
constexpr std::int32_t kCurveSamples = 120;
// QColor built from a QRgb ignores the alpha byte, so these values without one still paint fully
// opaque.
constexpr QRgb kCursorLine = 0x919AA6;
constexpr QRgb kCursorDot = 0xDCDCDC;

// The model's channels (C, M, Y, K when it lists none) whose Show box is on.
std::vector<std::int32_t> shown_channels(const LinearizationGraphModel& model) {
  // The order of this list is both the drawing order of the curves and the row order of the hover
  // legend.
  std::vector<std::int32_t> ids = model.channels.empty() ? std::vector<std::int32_t>{0, 1, 2, 3} : model.channels;
  std::vector<std::int32_t> shown;
  for (std::int32_t c : ids) {
    // The range test has to come before the look-up in model.show. Callers index per-channel
    // arrays with the returned ids and rely on this filter, so an id outside 0 to
    // kLinearizationChannelCount - 1 is dropped here.
    if (c >= 0 && c < static_cast<std::int32_t>(kLinearizationChannelCount) && model.show[static_cast<std::size_t>(c)]) {
      shown.push_back(c);
    }
  }
  return shown;
}

}  // namespace

QString linearization_graph_title(LinearizationGraphKind kind, UiLanguage language) {
  return qtui::ui_text_qstring(
      language, kind == LinearizationGraphKind::FinalCorrectedResponse ? "Final Corrected Response" : "Measurement File Response",
      nullptr);
}

// The widget keeps the two pointers and owns neither, so the model and the settings must outlive
// it. Both are read again at each paint, so after a change a repaint is enough and nothing has to
// be copied in.
LinearizationGraphWidget::LinearizationGraphWidget(LinearizationGraphKind kind, LinearizationGraphModel* model,
                                                   RipSettings* settings, std::function<void()> hover_callback,
                                                   UiLanguage language, QWidget* parent)
    : ToneGraphHoverWidget(std::move(hover_callback), parent),
      kind_(kind),
      model_(model),
      settings_(settings),
      language_(language) {
  setMinimumSize(430, 245);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

LinearizationGraphWidget::~LinearizationGraphWidget() = default;

void LinearizationGraphWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const ToneGraphGeometry g = tone_graph_geometry(rect());
  const QRectF& plot = g.plot;
  draw_tone_graph_frame(this, painter, g);
  // The frame is already drawn at this point, so an empty graph still shows its axes with the hint
  // in the middle. Returning here also keeps the legend and the cursor off a graph without data.
  if (model_ == nullptr || settings_ == nullptr || !linearization_graph_has_data(*model_)) {
    painter.setPen(QColor(kToneGraphEmptyText));
    painter.drawText(plot, Qt::AlignCenter,
                     qtui::ui_text_qstring(language_, "Import measurement to preview graph", nullptr));
    return;
  }
  for (std::int32_t c : shown_channels(*model_)) {
    // The series is computed anew at each paint from the current model and channel settings. A
    // channel that yields fewer than two points has no line to draw and is skipped, while the
    // others still appear.
    const auto points = linearization_graph_series(*model_, kind_, settings_->channels, c, kCurveSamples);
    if (points.size() < 2) continue;
    QPainterPath path;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const QPointF at(tone_graph_x(plot, points[i].first), tone_graph_y(plot, points[i].second));
      if (i == 0) path.moveTo(at); else path.lineTo(at);
    }
    painter.setPen(QPen(ink_channel_display_color(c), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  }
  // The diagonal is the line where the response equals the input, for example 40 % in and 40 %
  // out, so it is the reference for the final response only. It is drawn after the curves and lies
  // on top of them.
  if (kind_ == LinearizationGraphKind::FinalCorrectedResponse) {
    painter.setPen(QPen(QColor(kToneGraphDiagonal), 1.0, Qt::DashLine));
    painter.drawLine(plot.bottomLeft(), plot.topRight());
  }
  paint_hover_legend(painter, plot);
  if (!hovering()) return;
  const double x = tone_graph_x(plot, hover_percent());
  painter.setPen(QPen(QColor(kCursorLine), 1.0, Qt::DashLine));
  painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(kCursorDot));
  painter.drawEllipse(QPointF(x, plot.bottom()), 3.5, 3.5);
  painter.setBrush(Qt::NoBrush);
}

// Writes one line per shown channel at the hovered input. It makes its own hover and null checks,
// so paintEvent can call it unconditionally.
void LinearizationGraphWidget::paint_hover_legend(QPainter& painter, const QRectF& plot) {
  if (!hovering() || model_ == nullptr || settings_ == nullptr) return;
  const auto values = linearization_graph_points(*model_, kind_, settings_->channels, hover_percent());
  const QFont saved = painter.font();
  QFont bold = saved;
  bold.setPointSize(8);
  bold.setWeight(QFont::Bold);
  painter.setFont(bold);
  double y = plot.top() + 8.0;
  for (std::int32_t c : shown_channels(*model_)) {
    const LinearizationGraphPoint& v = values[static_cast<std::size_t>(c)];
    // A channel without a value is skipped before y advances, so the legend has no gaps. Baselines
    // lie at 8, 23 and 38 pixels below the plot top; if the first channel is invalid, the second
    // takes the line at 8.
    if (!v.valid) continue;
    painter.setPen(ink_channel_display_color(c));
    // The percent sign after %2 is followed by a space, so QString::arg leaves it as a literal
    // sign. A response of 42.25 is thus printed with one decimal and its unit.
    painter.drawText(QPointF(plot.left() + 8.0, y),
                     QStringLiteral("%1 T=%2% L*=%3")
                         .arg(QString::fromUtf8(std::string(ink_channel_name(c)).c_str()))
                         .arg(static_cast<double>(v.response), 0, 'f', 1)
                         .arg(static_cast<double>(v.lightness), 0, 'f', 1));
    y += 15.0;
  }
  // The painter belongs to paintEvent, so the font it came with is put back.
  painter.setFont(saved);
}

// The window works on the caller's model and settings through pointers, not on a snapshot, so both
// must stay alive while it is open.
LinearizationGraphZoomDialog::LinearizationGraphZoomDialog(LinearizationGraphModel* model, RipSettings* settings,
                                                           LinearizationGraphKind kind, UiLanguage language,
                                                           QWidget* parent)
    : QDialog(parent), model_(model), settings_(settings), kind_(kind) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(linearization_graph_title(kind, language));
  setModal(true);
  resize(920, 560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(10);
  // The callback can run only from here on and uses readout_, which is created further down.
  // update_hover_text tests readout_ for null, so a call in between does nothing.
  graph_ = new LinearizationGraphWidget(kind, model, settings, [this] { update_hover_text(); }, language, this);
  graph_->setObjectName(QStringLiteral("linearizationZoomGraph"));
  // Replaces the smaller minimum size that the graph sets for itself in its constructor.
  graph_->setMinimumSize(860, 430);
  layout->addWidget(graph_, 1);
  readout_ = new QLabel(this);
  readout_->setObjectName(QStringLiteral("linearizationZoomReadout"));
  readout_->setWordWrap(true);
  layout->addWidget(readout_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  update_hover_text();
}

LinearizationGraphZoomDialog::~LinearizationGraphZoomDialog() = default;

// While the pointer is over the graph the label shows the values at that input, otherwise the
// summary of the model, and nothing at all without a model. The constructor calls it once so that
// the label is filled before the first mouse move.
void LinearizationGraphZoomDialog::update_hover_text() {
  if (readout_.isNull()) return;
  if (!graph_.isNull() && graph_->hovering() && model_ != nullptr && settings_ != nullptr) {
    readout_->setText(QString::fromStdString(
        linearization_graph_hover_text(*model_, kind_, settings_->channels, graph_->hover_percent())));
    return;
  }
  readout_->setText(model_ != nullptr ? QString::fromStdString(linearization_graph_summary_text(*model_)) : QString());
}

}  // namespace ryn
