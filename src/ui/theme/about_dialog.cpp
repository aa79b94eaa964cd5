/*
 * Builds the About window from ready-made texts and runs it modally. The constructor stacks a row
 * with logo and build details, the notices box and the close button. The function at the end
 * checks for an application, fixes the window's size from the finished layout and blocks until the
 * window is closed.
 */
#include "ui/theme/about_dialog.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/theme/app_icon_xpm.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace {

// The length is passed along, so the text is not cut at an embedded zero byte.
QString q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A pixmap that fails to load is null rather than an error, and the icon compiled into the program
// then takes its place.
QPixmap about_logo() {
  QPixmap logo(QStringLiteral(":/qelvo/QELVO-LOGO.png"));
  if (logo.isNull()) logo = QPixmap(qtui::kQelvoAppIconXpm);
  return logo;
}

}  // namespace

AboutQtDialog::AboutQtDialog(const gui::runtime::AboutDialogContent& content) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(q(content.caption));
  setModal(true);
  setMinimumWidth(680);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 22, 28, 22);
  layout->setSpacing(16);

  auto* top = new QHBoxLayout();
  top->setSpacing(14);
  const QPixmap logo = about_logo();
  // Without a logo the text column gets the whole row.
  if (!logo.isNull()) {
    auto* logo_label = new QLabel(this);
    logo_label->setPixmap(logo.scaledToWidth(210, Qt::SmoothTransformation));
    logo_label->setFixedWidth(230);
    logo_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    top->addWidget(logo_label);
  }
  auto* text_column = new QVBoxLayout();
  text_column->setSpacing(5);
  auto* heading = new QLabel(q(content.title), this);
  QFont heading_font = heading->font();
  // The point size is -1 for a font set in pixels; such a font only becomes bold. A 9 point font
  // grows to 13.
  if (heading_font.pointSizeF() > 0) heading_font.setPointSizeF(heading_font.pointSizeF() + 4);
  heading_font.setWeight(QFont::Bold);
  heading->setFont(heading_font);
  text_column->addWidget(heading);
  for (const std::string* line :
       {&content.version_line, &content.build_line, &content.channel_line, &content.vendor_line}) {
    auto* label = new QLabel(q(*line), this);
    label->setWordWrap(true);
    text_column->addWidget(label);
  }
  text_column->addStretch();
  top->addLayout(text_column, 1);
  layout->addLayout(top);

  auto* notices = new QPlainTextEdit(this);
  notices->setObjectName(QStringLiteral("aboutNotices"));
  notices->setPlainText(q(content.notices));
  notices->setReadOnly(true);
  notices->setAccessibleName(q(content.notices_accessible_name));
  notices->setFocusPolicy(Qt::StrongFocus);
  // Must follow setReadOnly, which sets these flags itself and would drop the selection by
  // keyboard.
  notices->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  notices->viewport()->setCursor(Qt::ArrowCursor);
  notices->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  notices->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  notices->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QFont notices_font = notices->font();
  if (notices_font.pointSizeF() > 0) {
    // The floor keeps the size positive, as Qt requires: 9 points become 7, while 2.5 become 1.
    notices_font.setPointSizeF(std::max(1.0, notices_font.pointSizeF() - 2));
    notices->setFont(notices_font);
  }
  notices->setMinimumHeight(96);
  // Long notices scroll inside the box instead of making the window taller.
  notices->setMaximumHeight(132);
  notices->setFrameShape(QFrame::NoFrame);
  notices->setStyleSheet(QStringLiteral(
      "QPlainTextEdit {  color: #8f99a3;  background: #171b20;  border: none;  padding: 8px;}"
      "QPlainTextEdit:focus {  border: none;}"));
  layout->addWidget(notices);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  QPushButton* close = buttons->addButton(q(content.close_text), QDialogButtonBox::AcceptRole);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(buttons);
}

bool show_about_dialog(const gui::runtime::AboutDialogContent& content) {
  if (qtui::qt_application() == nullptr) return false;
  AboutQtDialog dialog(content);
  // Lets the layout settle before its hint is read. A hint of 600 x 400 then gives a window of 680
  // x 400.
  dialog.adjustSize();
  // The size hint, never narrower than the dialog's minimum width.
  dialog.setFixedSize(dialog.sizeHint().expandedTo(QSize(dialog.minimumWidth(), 0)));
  qtui::apply_dark_title_bar(&dialog);
  (void)dialog.exec();
  return true;
}

}  // namespace ryn
