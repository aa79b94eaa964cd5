// The tone graphs of the Draft Linearization panel and their zoom window.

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
#include "ui/linearization/draft_linearization_dialog.h"
#include "ui/linearization/tone_graph.h"
#include "ui/theme/dialog_helpers.h"

namespace ryn {

namespace {

// Predicted curves are drawn through a fixed number of samples per channel.
constexpr int kPredictedSamples = 65;
// Row height shared by the legend, the hover rows and legend_capacity, so a change here keeps the
// row count and the drawing in step.
constexpr double kLineHeight = 14.0;

// The name is copied into a std::string first because fromUtf8 on a bare pointer reads up to a
// terminating zero; the temporary lives until the conversion is done.
QString channel_name(int channel) {
  return QString::fromUtf8(std::string(ink_channel_name(channel)).c_str());
}

// Shown channels with measured data, in the model's channel order.
std::vector<std::int32_t> drawn_channels(const DraftLinearizationData& data) {
  std::vector<std::int32_t> drawn;
  for (std::int32_t c : draft_graph_channel_indices(data)) {
    // Checked before the cast, since a negative index would turn into a huge std::size_t and read
    // far outside show and rows.
    if (c < 0 || c >= static_cast<std::int32_t>(kLinearizationChannelCount)) continue;
    const auto i = static_cast<std::size_t>(c);
    if (data.show[i] && data.rows[i].measured) drawn.push_back(c);
  }
  return drawn;
}

// Rows that fit with 4 pixels kept free above and below. A plot 200 high gives 192 / 14 = 13.7, so
// 13 rows; a very low plot still gets one.
int legend_capacity(const QRectF& plot) {
  return std::max(1, static_cast<int>(std::floor((plot.height() - 8.0) / kLineHeight)));
}

}  // namespace

// Used for both the window title and the heading of the zoom dialog. A kind other than
// AfterDraftLimitGamma gets the measurement title.
QString draft_graph_title(DraftLinearizationGraphKind kind, UiLanguage language) {
  return qtui::ui_text_qstring(language,
                               kind == DraftLinearizationGraphKind::AfterDraftLimitGamma
                                   ? "After Draft Limit/Gamma"
                                   : "Measurement File Response",
                               nullptr);
}

// Keeps the data pointer and copies nothing, so the data must outlive the widget. Painting reads
// it afresh each time, which means that whoever changes the data has to call update() for the
// change to show.
DraftGraphWidget::DraftGraphWidget(DraftLinearizationGraphKind kind, DraftLinearizationData* data,
                                   std::function<void()> hover_callback, UiLanguage language,
                                   QWidget* parent)
    : ToneGraphHoverWidget(std::move(hover_callback), parent),
      kind_(kind),
      data_(data),
      language_(language) {
  setMinimumSize(440, 245);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

DraftGraphWidget::~DraftGraphWidget() = default;

// Paints from back to front: frame, curves, legend, then the hover cursor on top. The check here
// is what lets the three draw methods dereference data_ without testing it, so call them from this
// branch. Without recommendations the plot holds a centred prompt instead.
void DraftGraphWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const ToneGraphGeometry g = tone_graph_geometry(rect());
  draw_tone_graph_frame(this, painter, g);
  if (data_ != nullptr && data_->recommendations_available) {
    draw_curves(painter, g.plot);
    draw_legend(painter, g.plot);
    if (hovering()) draw_hover(painter, g.plot);
    return;
  }
  painter.setPen(QColor(kToneGraphEmptyText));
  painter.drawText(g.plot, Qt::AlignCenter,
                   qtui::ui_text_qstring(language_, "Load measurement to preview graph", nullptr));
}

// The predicted graph evaluates each channel at evenly spaced tones, whereas the measured graph
// visits the tone values of the row itself and joins them with straight lines.
void DraftGraphWidget::draw_curves(QPainter& painter, const QRectF& plot) {
  const bool predicted = kind_ == DraftLinearizationGraphKind::AfterDraftLimitGamma;
  if (predicted) {
    // Drawn before the curves so that the dashed reference diagonal lies beneath them.
    painter.setPen(QPen(QColor(kToneGraphDiagonal), 1.0, Qt::DashLine));
    painter.drawLine(plot.bottomLeft(), plot.topRight());
  }
  for (std::int32_t c : drawn_channels(*data_)) {
    const DraftChannelRow& row = data_->rows[static_cast<std::size_t>(c)];
    const QColor color = ink_channel_display_color(c);
    QPainterPath path;
    if (predicted) {
      for (int i = 0; i < kPredictedSamples; ++i) {
        // Dividing by 64, one less than the sample count, puts the last sample exactly on 100: i =
        // 16 gives 25.0 and i = 64 gives 100.0.
        const float r = static_cast<float>(i) * 100.0f / static_cast<float>(kPredictedSamples - 1);
        const DraftGraphPoint point = draft_graph_point(row, kind_, r, c);
        const QPointF at(tone_graph_x(plot, r), tone_graph_y(plot, point.response));
        if (i == 0) path.moveTo(at); else path.lineTo(at);
      }
    } else {
      // One point makes no line. The continue also skips the limit marker below, so such a channel
      // leaves no trace in the measured graph.
      if (row.tone.size() < 2) continue;
      for (std::size_t i = 0; i < row.tone.size(); ++i) {
        const float t = row.tone[i];
        const DraftGraphPoint point = draft_graph_point(row, kind_, t, c);
        const QPointF at(tone_graph_x(plot, t), tone_graph_y(plot, point.response));
        if (i == 0) path.moveTo(at); else path.lineTo(at);
      }
    }
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath fills with the current brush, so without this an open curve could be painted as a
    // filled area.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    // The limit marker belongs to the measured graph alone, where the curve is drawn across the
    // tones of the row and the draft limit has to be shown separately.
    if (!predicted) {
      const double x = tone_graph_x(plot, row.limit_percent);
      painter.setPen(QPen(color, 1.0, Qt::DashLine));
      painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
  }
}

// Leaves the painter's font as it found it, because paintEvent goes on to use the same painter for
// the hover rows.
void DraftGraphWidget::draw_legend(QPainter& painter, const QRectF& plot) {
  const QFont saved = painter.font();
  QFont bold = saved;
  bold.setPointSize(8);
  bold.setWeight(QFont::Bold);
  painter.setFont(bold);
  const int capacity = legend_capacity(plot);
  int line = 0;
  for (std::int32_t c : drawn_channels(*data_)) {
    // Channels beyond the capacity keep their curves but get no name, which stops the list from
    // running out of the plot.
    if (line >= capacity) break;
    painter.setPen(ink_channel_display_color(c));
    painter.drawText(QRectF(plot.left() + 8.0, plot.top() + 4.0 + kLineHeight * line, 120.0, kLineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, channel_name(c));
    ++line;
  }
  painter.setFont(saved);
}

// Call it only while hovering, since the cursor line and the values are all taken at
// hover_percent().
void DraftGraphWidget::draw_hover(QPainter& painter, const QRectF& plot) {
  const double x = tone_graph_x(plot, hover_percent());
  painter.setPen(QPen(QColor(kToneGraphCursor), 1.0, Qt::DotLine));
  painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  const QFont saved = painter.font();
  QFont bold = saved;
  bold.setPointSize(8);
  bold.setWeight(QFont::Bold);
  painter.setFont(bold);
  const int capacity = legend_capacity(plot);
  const bool predicted = kind_ == DraftLinearizationGraphKind::AfterDraftLimitGamma;
  int line = 0;
  for (std::int32_t c : drawn_channels(*data_)) {
    // Ends the loop for text and dots alike, so a channel without a row has no dot on the cursor
    // line either.
    if (line >= capacity) break;
    const DraftChannelRow& row = data_->rows[static_cast<std::size_t>(c)];
    // Skipped before line is raised, so an empty channel leaves no gap between the rows.
    if (row.tone.empty()) continue;
    const DraftGraphPoint point = draft_graph_point(row, kind_, hover_percent(), c);
    // arg replaces the lowest-numbered marker each time and leaves the lone percent sign after it
    // as text, so "T=%2%" becomes "T=42.5%" for a response of 42.5.
    QString text = QStringLiteral("%1 T=%2% L*=%3")
                       .arg(channel_name(c))
                       .arg(static_cast<double>(point.response), 0, 'f', 1)
                       .arg(static_cast<double>(point.lightness), 0, 'f', 1);
    if (predicted) text += QStringLiteral(" ink=%1%").arg(static_cast<double>(point.device), 0, 'f', 1);
    const QColor color = ink_channel_display_color(c);
    painter.setPen(color);
    // The row starts 28 pixels in and is 32 narrower than the plot, so it ends 4 pixels before the
    // right edge.
    painter.drawText(QRectF(plot.left() + 28.0, plot.top() + 4.0 + kLineHeight * line,
                            plot.width() - 32.0, kLineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    // The dot is a plain fill without outline. The next channel sets its own pen again before
    // drawing text.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(x, tone_graph_y(plot, point.response)), 3.5, 3.5);
    painter.setBrush(Qt::NoBrush);
    ++line;
  }
  painter.setFont(saved);
}

// Works on the caller's data through the same pointer as its graph, so the data must outlive the
// dialog. The hover callback captures this and ends in update_hover_text, which is why that method
// has to cope with a readout_ not yet created.
DraftGraphZoomDialog::DraftGraphZoomDialog(DraftLinearizationData* data,
                                           DraftLinearizationGraphKind kind, UiLanguage language,
                                           QWidget* parent)
    : QDialog(parent), data_(data), kind_(kind) {
  qtui::prepare_resizable_dialog_window(this);
  setWindowTitle(QStringLiteral("%1 - %2")
                     .arg(qtui::ui_text_qstring(language, "Draft Linearization", nullptr),
                          draft_graph_title(kind, language)));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(10);
  auto* title = new QLabel(draft_graph_title(kind, language), this);
  QFont title_font = title->font();
  title_font.setWeight(QFont::Bold);
  title_font.setPointSize(title_font.pointSize() + 1);
  title->setFont(title_font);
  layout->addWidget(title);
  graph_ = new DraftGraphWidget(kind, data, [this] { update_hover_text(); }, language, this);
  graph_->setObjectName(QStringLiteral("draftZoomGraph"));
  // Replaces the 440 by 245 minimum set in the widget's own constructor.
  graph_->setMinimumSize(860, 520);
  layout->addWidget(graph_, 1);
  readout_ = new QLabel(this);
  readout_->setObjectName(QStringLiteral("draftZoomReadout"));
  readout_->setFrameShape(QFrame::StyledPanel);
  readout_->setMinimumHeight(28);
  readout_->setWordWrap(false);
  layout->addWidget(readout_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(qtui::ui_text_qstring(language, "Close", nullptr));
  // The Close button has the reject role, so the box reports it through rejected and not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Fills the readout before the dialog is fitted, so its text counts in the size hint.
  update_hover_text();
  qtui::fit_widget_to_size_hint(this);
}

DraftGraphZoomDialog::~DraftGraphZoomDialog() = default;

// Shows the values under the cursor while hovering and falls back to the status text otherwise;
// with null data the readout is blank.
void DraftGraphZoomDialog::update_hover_text() {
  if (readout_.isNull()) return;
  if (!graph_.isNull() && graph_->hovering()) {
    readout_->setText(QString::fromStdString(draft_graph_hover_text(data_, kind_, graph_->hover_percent())));
    return;
  }
  readout_->setText(data_ != nullptr ? QString::fromStdString(data_->status) : QString());
}

}  // namespace ryn
