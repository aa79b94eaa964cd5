#pragma once

// What the linearisation dialog tests share: a private QSettings store for the remembered
// measurement folders, small CGATS measurement files written by the test, finding the widgets
// of a panel by name, and grabbing a graph for its colours.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMessageBox>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/program_scratch.h"
#include "support/temp_dir.h"

namespace lin_test {

// Points the program's QSettings at a folder of its own, empty at the test's start. Qt keeps the
// path after the test and writes there again at its end: a folder that goes with the test program.
class ScopedSettingsStore {
 public:
  ScopedSettingsStore() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.string()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir_.string()));
    QSettings("QELVO", "QELVO").clear();
  }
  ~ScopedSettingsStore() { QSettings("QELVO", "QELVO").clear(); }
  QString value(const char* key) const { return QSettings("QELVO", "QELVO").value(key).toString(); }

 private:
  std::filesystem::path dir_ = qelvo_test::fresh_scratch_folder("lin_settings");
};

inline std::string write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

inline std::string cgats(const std::string& format, const std::string& rows) {
  return "CGATS.17\r\nORIGINATOR \"test\"\r\nBEGIN_DATA_FORMAT\r\n" + format +
         "\r\nEND_DATA_FORMAT\r\nBEGIN_DATA\r\n" + rows + "END_DATA\r\n";
}

// Two ink columns no reader knows (PC7_5, PC7_6), each a usable ramp of paper and three steps,
// and a third (PC7_7) with only 2 values.
inline std::string unknown_inks_cgats() {
  return cgats("CMYK_C CMYK_M CMYK_Y CMYK_K PC7_5 PC7_6 PC7_7 LAB_L LAB_A LAB_B",
               "0 0 0 0 0 0 0 95 0 0\n"
               "0 0 0 0 40 0 0 80 10 5\n0 0 0 0 70 0 0 70 20 10\n0 0 0 0 100 0 0 60 30 15\n"
               "0 0 0 0 0 50 0 85 -5 -5\n0 0 0 0 0 100 0 50 -10 -10\n0 0 0 0 0 0 100 40 0 0\n");
}

template <class W>
W* child(QWidget* parent, const QString& name) {
  W* found = parent->findChild<W*>(name);
  EXPECT_NE(found, nullptr) << name.toStdString();
  return found;
}

// How many pixels of the grab are exactly `color`.
inline int count_color(const QImage& image, const QColor& color) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int count = 0;
  const QRgb wanted = color.rgb() & 0xFFFFFF;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) count += (line[x] & 0xFFFFFF) == wanted ? 1 : 0;
  }
  return count;
}

// Answers the next message box with its default button and remembers its title, text and icon.
struct SeenBox {
  std::string title;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool seen = false;
};

}  // namespace lin_test
