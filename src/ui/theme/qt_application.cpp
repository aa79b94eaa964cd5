/*
 * Creates or adopts the process's QApplication and gives it one dark look. Both ways end in the
 * same set-up, which registers the icon resources and then installs name, icon, proxy style,
 * palette and style sheet. The proxy style recolours copies of the drawing options, so input
 * fields stand out while the shared palette keeps its window colour. An application created here
 * also wraps each event delivery in an activity record. The style sheets are generated from tables
 * of rules, and other code reaches the application through a lookup that makes sure the resources
 * are registered.
 */
#include "ui/theme/qt_application.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QEvent>
#include <QIcon>
#include <QMetaEnum>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "core/window_activity.h"
#include "ui/theme/app_icon_xpm.h"

namespace ryn::qtui {
namespace {

// The colour Fusion paints the inside of line edits, spin boxes, combo boxes, check boxes and
// radio buttons with, where it would otherwise use the window colour #14171c: a field stays
// visible against the dark window.
const QColor kFieldColor(0x3a, 0x41, 0x49);

// Holds views, not copies, so the text must outlive the rule. The tables below use string
// literals, which last for the whole run.
struct StyleRule {
  std::string_view selector;
  std::vector<std::string_view> declarations;
};

// Selector, " {", each declaration as two blanks + text + ";", then "}"; no line breaks.
QString build_style_sheet(const std::vector<StyleRule>& rules) {
  // The rule {"QCheckBox, QRadioButton", {"spacing: 8px"}} comes out as "QCheckBox, QRadioButton {
  // spacing: 8px;}". Rules keep the order of the table, which matters because a later rule of
  // equal specificity wins.
  std::string out;
  for (const auto& rule : rules) {
    out += rule.selector;
    out += " {";
    for (const auto declaration : rule.declarations) {
      out += "  ";
      out += declaration;
      out += ';';
    }
    out += '}';
  }
  return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

// Changes the Window role in all three groups, because a widget is painted from the group that
// matches its state; a disabled field or one in an inactive window would otherwise fall back to
// the window colour. Call it on a copy of an option's palette only.
void set_field_color(QPalette& palette) {
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setBrush(group, QPalette::Window, QBrush(kFieldColor, Qt::SolidPattern));
  }
}

// The program's application: every event delivered on the window thread is a window activity,
// so that a stall of that thread is reported with the event and the object that held it.
class ProductQtApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    // A local object, so the activity spans the whole delivery, including events sent from inside
    // the handler. The receiver's class name is taken before delivery because a handler may delete
    // the receiver.
    const ryn::WindowActivity activity(
        "event", event != nullptr ? static_cast<int>(event->type()) : 0, &event_type_name,
        receiver != nullptr ? receiver->metaObject()->className() : nullptr);
    return QApplication::notify(receiver, event);
  }

 private:
  static const char* event_type_name(int type) {
    // The enumerator is looked up once and kept. valueToKey gives null for a number without an
    // enumerator, such as a type from QEvent::registerEventType, so users of the name must accept
    // null.
    static const QMetaEnum types =
        QEvent::staticMetaObject.enumerator(QEvent::staticMetaObject.indexOfEnumerator("Type"));
    return types.valueToKey(type);
  }
};

// Lets Fusion do all the drawing but swaps in a field colour for selected elements. Options arrive
// const and belong to the caller, so each change is made on a stack copy that lives until the base
// call returns. The copy has the concrete option type where possible, because Fusion casts the
// option back to that type to read its details.
class QelvoFusionStyle final : public QProxyStyle {
 public:
  // The proxy takes ownership of the Fusion style it is given.
  QelvoFusionStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  ~QelvoFusionStyle() override = default;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (option != nullptr && (element == PE_FrameLineEdit || element == PE_PanelLineEdit)) {
      const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
      if (frame != nullptr && frame->version >= 1) {
        // Copying as QStyleOptionFrame keeps the line width and features; a copy of the base class
        // alone would lose them.
        QStyleOptionFrame copy(*frame);
        set_field_color(copy.palette);
        QProxyStyle::drawPrimitive(element, &copy, painter, widget);
      } else {
        // Only the common part (state, rectangle, palette and the like) is known here, so only
        // that part is passed on.
        QStyleOption copy(*option);
        set_field_color(copy.palette);
        QProxyStyle::drawPrimitive(element, &copy, painter, widget);
      }
      return;
    }
    // When the cast fails, the element is drawn below with the original option and without the
    // field colour.
    if (option != nullptr && (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton)) {
      const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
      if (button != nullptr && button->version >= 1) {
        QStyleOptionButton copy(*button);
        set_field_color(copy.palette);
        QProxyStyle::drawPrimitive(element, &copy, painter, widget);
        return;
      }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    if (control == CC_SpinBox) {
      // qstyleoption_cast returns null for a null option, so no separate null test is needed. An
      // option of another type goes to the base call unchanged.
      const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
      if (spin != nullptr && spin->version >= 1) {
        QStyleOptionSpinBox copy(*spin);
        set_field_color(copy.palette);
        QProxyStyle::drawComplexControl(control, &copy, painter, widget);
        return;
      }
    } else if (control == CC_ComboBox) {
      const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
      if (combo != nullptr && combo->version >= 1) {
        QStyleOptionComboBox copy(*combo);
        set_field_color(copy.palette);
        QProxyStyle::drawComplexControl(control, &copy, painter, widget);
        return;
      }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
  }
};

// Shared by the set-up and by qt_application, which both ask for registration; whichever comes
// first does it.
std::once_flag resources_once;

void register_resources() {
  std::call_once(resources_once, [] { register_qelvo_icon_resources(); });
}

// Tries the built-in XPM first, then the two resource files, and stops at the first icon that is
// not null. It needs an existing application, because QPixmap does, and registered resources for
// the ":/" paths.
QIcon application_icon() {
  QIcon icon;
  const QPixmap picture(kQelvoAppIconXpm);
  if (!picture.isNull()) icon.addPixmap(picture, QIcon::Normal, QIcon::Off);
  if (icon.isNull()) icon = QIcon(QStringLiteral(":/qelvo/QV-app.ico"));
  if (icon.isNull()) icon = QIcon(QStringLiteral(":/qelvo/QV-ico.png"));
  return icon;
}

QPalette application_palette() {
  QPalette palette;
  // The six-digit values carry no alpha; fromRgb ignores it and makes the colour opaque.
  const auto solid = [](unsigned rgb) { return QBrush(QColor::fromRgb(static_cast<QRgb>(rgb)), Qt::SolidPattern); };
  const std::pair<QPalette::ColorRole, unsigned> all_groups[] = {
      {QPalette::Window, 0x14171c},          {QPalette::WindowText, 0xc8d0d8}, {QPalette::Base, 0x14171c},
      {QPalette::AlternateBase, 0x171b20},   {QPalette::Text, 0xc8d0d8},       {QPalette::Button, 0x171b20},
      {QPalette::ButtonText, 0xc8d0d8},      {QPalette::Light, 0x2b323a},      {QPalette::Midlight, 0x242a31},
      {QPalette::Mid, 0x2b323a},             {QPalette::Dark, 0x14171c},       {QPalette::Shadow, 0x080a0d},
      {QPalette::Highlight, 0x3f7fd6},       {QPalette::HighlightedText, 0xffffff},
  };
  // setBrush without a group writes Active, Inactive and Disabled alike, so the Disabled overrides
  // must follow. Text, for example, ends as 0xc8d0d8 in the first two groups and 0x65717e in
  // Disabled; in the other order the grey would be overwritten.
  for (const auto& [role, rgb] : all_groups) palette.setBrush(role, solid(rgb));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
    palette.setBrush(QPalette::Disabled, role, solid(0x65717e));
  }
  palette.setBrush(QPalette::Disabled, QPalette::Base, solid(0x0d1115));
  palette.setBrush(QPalette::Disabled, QPalette::Button, solid(0x11151a));
  return palette;
}

// The order matters: the icon may come from the resources, so these are registered first, and the
// palette follows the style because setting an application style can reset the palette.
void set_up_application(QApplication& application) {
  register_resources();
  QCoreApplication::setApplicationName(QStringLiteral("QELVO"));
  QGuiApplication::setWindowIcon(application_icon());
  QApplication::setStyle(new QelvoFusionStyle());  // the application owns the style from here on
  QApplication::setPalette(application_palette());
  application.setStyleSheet(application_style_sheet());
}

}  // namespace

// For an adopted application owned_application is null and the delete does nothing.
ProductQtApplicationHolder::~ProductQtApplicationHolder() { delete owned_application; }

// Call it once per holder, since the pointers are reset without deleting what they held.
// Afterwards holder.application tells whether there is an application, and
// holder.owned_application is set only if it was created here.
void create_qt_application(ProductQtApplicationHolder& holder) {
  holder.argc = 1;
  holder.argv[0] = holder.program_name;
  holder.argv[1] = nullptr;
  holder.owned_application = nullptr;
  holder.application = nullptr;
  QCoreApplication* existing = QCoreApplication::instance();
  if (existing != nullptr) {
    auto* adopted = qobject_cast<QApplication*>(existing);
    // Qt allows one application object per process, so none can be created beside a plain core
    // application; both pointers stay null.
    if (adopted == nullptr) return;
    holder.application = adopted;
    // Adopting changes the look but not the object: it keeps its own notify, so this step adds no
    // activity records.
    set_up_application(*adopted);
    return;
  }
  // QApplication keeps references to argc and argv, so they live in the holder, which deletes the
  // application before its own members go away.
  holder.owned_application = new ProductQtApplication(holder.argc, holder.argv);
  holder.application = holder.owned_application;
  set_up_application(*holder.application);
}

// Also registers the resources when the application was created elsewhere and never went through
// the set-up here.
QApplication* qt_application() {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (application != nullptr) register_resources();
  return application;
}

QString application_style_sheet() {
  // The order within a group of rules counts. A pressed sendToRipButton is also hovered, and both
  // rules match with equal specificity, so the later one gives the background #171b20. The
  // primaryAction rules match a dynamic property; a widget that changes it after being styled must
  // be polished again to show it.
  static const std::vector<StyleRule> rules = {
      {"QGroupBox", {"border: 1px solid #2b323a", "border-radius: 4px", "margin-top: 10px", "padding-top: 10px"}},
      {"QGroupBox::title", {"subcontrol-origin: margin", "left: 12px", "padding: 0 6px"}},
      {"QToolTip",
       {"background: #171b20", "color: #c8d0d8", "border: 1px solid #2b323a", "border-radius: 8px", "padding: 6px 9px"}},
      {"QMenu::separator", {"height: 1px", "background: #2b323a", "margin: 2px 8px"}},
      {"QCheckBox, QRadioButton", {"spacing: 8px"}},
      {"QCheckBox:disabled, QRadioButton:disabled", {"color: #65717e"}},
      {"QPushButton[primaryAction=\"true\"]",
       {"background: #3f7fd6", "border: 1px solid #3f7fd6", "color: #ffffff", "font-weight: 600"}},
      {"QPushButton[primaryAction=\"true\"]:hover", {"background: #356fbd"}},
      {"QPushButton[primaryAction=\"true\"]:pressed", {"background: #356fbd"}},
      {"QPushButton[primaryAction=\"true\"]:disabled",
       {"background: #171b20", "border: 1px solid #2b323a", "color: #65717e", "font-weight: 600"}},
      {"QPushButton#sendToRipButton",
       {"background: #171b20", "border: 1px solid #2b323a", "border-radius: 4px", "color: #c8d0d8",
        "font-weight: 600", "padding: 4px 16px"}},
      {"QPushButton#sendToRipButton:enabled", {"border: 1px solid #3f7fd6"}},
      {"QPushButton#sendToRipButton:hover:enabled", {"background: #242a31", "border: 1px solid #3f7fd6"}},
      {"QPushButton#sendToRipButton:pressed:enabled", {"background: #171b20"}},
      {"QPushButton#sendToRipButton:disabled",
       {"background: #171b20", "border: 1px solid #2b323a", "color: #65717e"}},
      {"QPushButton#wizardStepButton:checked",
       {"background: #3f7fd6", "border: 1px solid #3f7fd6", "color: #ffffff", "font-weight: 600"}},
      {"QPushButton#wizardStepButton:checked:hover", {"background: #356fbd"}},
      {"QPushButton#wizardStepButton:checked:pressed", {"background: #356fbd"}},
  };
  return build_style_sheet(rules);
}

QString message_box_style_sheet() {
  // Every selector starts with QMessageBox, so labels and buttons outside a message box are not
  // touched. Pressed again follows hover so that its background wins.
  static const std::vector<StyleRule> rules = {
      {"QMessageBox", {"background: #14171c", "color: #c8d0d8", "border: 1px solid #2b323a", "border-radius: 8px"}},
      {"QMessageBox QLabel", {"color: #c8d0d8", "background: transparent", "padding: 2px 4px"}},
      {"QMessageBox QPushButton",
       {"background: #171b20", "border: 1px solid #2b323a", "border-radius: 4px", "color: #c8d0d8",
        "padding: 6px 18px", "min-width: 72px"}},
      {"QMessageBox QPushButton:hover", {"background: #242a31", "border: 1px solid #3f7fd6"}},
      {"QMessageBox QPushButton:pressed", {"background: #171b20"}},
      {"QMessageBox QPushButton:default", {"border: 1px solid #3f7fd6"}},
  };
  return build_style_sheet(rules);
}

}  // namespace ryn::qtui
