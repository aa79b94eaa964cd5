#pragma once

// How much a widget's paint reads, whatever the machine's speed: a paint device that draws
// nothing and counts the pictures drawn on it and the source pixels they cover, and the other
// drawing calls. Render a widget into it (QWidget::render) to learn what one paint of it costs
// the window thread. Header only.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <QSize>
#include <cstdint>

namespace qelvo_test {

struct PaintWork {
  std::int64_t pictures = 0;       // images and pixmaps drawn
  std::int64_t source_pixels = 0;  // their source rectangles' pixels
  std::int64_t other_calls = 0;    // rectangles, paths, polygons, lines, points, texts
};

class PaintWorkDevice : public QPaintDevice {
 public:
  explicit PaintWorkDevice(QSize size) : size_(size), engine_(this) {}
  PaintWork work() const { return engine_.work; }
  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / 960;
      case PdmHeightMM:
        return size_.height() * 254 / 960;
      case PdmNumColors:
        return 0;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
    }
    return 0;
  }

 private:
  class Engine : public QPaintEngine {
   public:
    explicit Engine(PaintWorkDevice*) : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF& source) override {
      picture(source);
    }
    void drawImage(const QRectF&, const QImage&, const QRectF& source,
                   Qt::ImageConversionFlags) override {
      picture(source);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { picture(r); }
    void drawRects(const QRectF*, int count) override { work.other_calls += count; }
    void drawRects(const QRect*, int count) override { work.other_calls += count; }
    void drawLines(const QLineF*, int count) override { work.other_calls += count; }
    void drawLines(const QLine*, int count) override { work.other_calls += count; }
    void drawEllipse(const QRectF&) override { ++work.other_calls; }
    void drawEllipse(const QRect&) override { ++work.other_calls; }
    void drawPath(const QPainterPath&) override { ++work.other_calls; }
    void drawPoints(const QPointF*, int count) override { work.other_calls += count; }
    void drawPoints(const QPoint*, int count) override { work.other_calls += count; }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++work.other_calls; }
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override { ++work.other_calls; }
    void drawTextItem(const QPointF&, const QTextItem&) override { ++work.other_calls; }

    PaintWork work;

   private:
    void picture(const QRectF& source) {
      ++work.pictures;
      work.source_pixels += static_cast<std::int64_t>(source.width() * source.height());
    }
  };

  QSize size_;
  mutable Engine engine_;
};

}  // namespace qelvo_test
