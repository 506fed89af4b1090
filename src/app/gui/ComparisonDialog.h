#pragma once

#ifndef Q_MOC_RUN
#include "app/core/ImportedImage.h"
#endif

#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QWidget>

class QLabel;

namespace tessvane {

class BatchViewModel;

// The source and its encoded result over each other, split by a divider the
// user drags; a click shows the pixels at 100 % around the point, another
// click fits the picture again.
class SplitCompareView : public QWidget {
    Q_OBJECT

public:
    explicit SplitCompareView(QWidget* parent = nullptr);

    void setImages(QImage before, QImage after);
    const QImage& before() const { return m_before; }
    const QImage& after() const { return m_after; }
    // Where the divider stands, 0 (all "after") to 1 (all "before").
    double dividerPosition() const { return m_divider; }
    bool isZoomed() const { return m_zoomed; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF pictureRect() const;

    QImage m_before;
    QImage m_after;
    double m_divider = 0.5;
    bool m_dragging = false;
    bool m_moved = false;
    bool m_zoomed = false;
    QPointF m_zoomCentre;  // in picture coordinates, 0..1
};

// The before/after comparison of one image, at most 1,600 pixels on the
// longest side: both previews are decoded off the main thread, the result
// once its encode is ready (and again after each new encode).
class ComparisonDialog : public QDialog {
    Q_OBJECT

public:
    ComparisonDialog(BatchViewModel& workspace, ImportedImagePtr image, QWidget* parent = nullptr);

    static constexpr int kPreviewPixelSize = 1600;

    SplitCompareView* view() const { return m_view; }
    QLabel* sizesLabel() const { return m_sizes; }
    // True once both previews are shown.
    bool isLoaded() const { return !m_view->before().isNull() && !m_view->after().isNull(); }

private:
    void reload();

    BatchViewModel& m_workspace;
    ImportedImagePtr m_image;
    SplitCompareView* m_view;
    QLabel* m_sizes;
    QLabel* m_status;
    quint64 m_loadGeneration = 0;
};

}  // namespace tessvane
