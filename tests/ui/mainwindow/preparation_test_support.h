/*
 * Builds sample rows and pictures for the panel tests and looks up the widget set on a list row.
 * prep_row fills a row from a few strings, and the kind "nest" switches its quantity, copies text,
 * size text and mode. preview_image_from_file loads, scales and copies a picture into shared
 * storage that does not depend on the QImage it came from. The helpers share no state, so they can
 * be called in any order.
 */
#pragma once

// Rows and windows for the preparation panel tests.

#include <QImage>
#include <QListWidget>
#include <QWidget>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main_window_test_support.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace qelvo_test {

inline ryn::qtui::PreparationRow prep_row(const std::string& id, const std::string& kind, const std::string& title,
                                          const std::string& parent = "") {
  ryn::qtui::PreparationRow row;
  row.id = id;
  row.kind = kind;
  row.title = title;
  row.parent_id = parent;
  row.subtitle = "/work/images/" + title + ".png";
  row.quantity = kind == "nest" ? 0 : 1;
  row.copies_text = kind == "nest" ? "1 file" : "1 copy";
  row.size_text = kind == "nest" ? "" : "10.00 x 8.00 in";
  row.nest_mode = kind == "nest" ? "box" : "";
  return row;
}

// A straight-alpha PNG turned into the premultiplied BGRA picture the runtime hands the window.
inline ryn::qtui::PreviewImage preview_image_from_file(const char* path) {
  ryn::qtui::PreviewImage image;
  QImage loaded(QString::fromUtf8(path));
  // A file that cannot be loaded gives back the default image, with no pixels and no source path
  // set.
  if (loaded.isNull()) return image;
  loaded = loaded.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)
               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(loaded.width()) *
                                                             static_cast<std::size_t>(loaded.height()));
  for (int y = 0; y < loaded.height(); ++y) {
    std::memcpy(pixels->data() + static_cast<std::size_t>(y) * loaded.width(), loaded.constScanLine(y),
                static_cast<std::size_t>(loaded.width()) * 4);
  }
  image.width = loaded.width();
  image.height = loaded.height();
  // The stride is in bytes: a picture scaled to 96 x 60 gets 384.
  image.stride = loaded.width() * 4;
  image.shared_pixels = pixels;
  image.source_path = path;
  return image;
}

inline QWidget* card_at(QListWidget* list, int row) { return list->itemWidget(list->item(row)); }

}  // namespace qelvo_test
