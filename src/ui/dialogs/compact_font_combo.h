#pragma once

// A font chooser whose closed box stays narrow while its drop-down list keeps a readable width
// (240 to 420 pixels, long names cut at the right).

#include <QFontComboBox>

class QComboBox;

namespace ryn {

// The popup list: elided at the right, 240..420 wide, as wide as the combo within that range.
void apply_compact_popup_width(QComboBox* combo);

class CompactFontComboBox : public QFontComboBox {
 public:
  explicit CompactFontComboBox(QWidget* parent);
  ~CompactFontComboBox() override;
  void showPopup() override;
};

}  // namespace ryn
