/*
 * Implements the split comparison view and the dialog that feeds it. Whenever the image's encoded
 * data or encode state changes, the dialog bumps a generation counter. It then decodes the source
 * and the encoded bytes as previews on a pool thread and posts the results back to the main
 * thread, where only the newest generation reaches the view. The view keeps the two QImages and
 * works out one shared picture rectangle, either fitted to the widget or at 100 % around a zoom
 * centre. It paints each image clipped to its side of the divider. Press, move and release
 * together tell a divider drag apart from a click that toggles zoom.
 */
#include "app/gui/ComparisonDialog.h"

#include "app/core/BatchPresentation.h"
#include "app/core/BatchViewModel.h"
#include "app/core/MainThread.h"
#include "app/core/QtBridge.h"
#include "app/gui/GuiImages.h"
#include "engine/decode/ImageDecoder.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace tessvane {

using BatchPresentation::text;

namespace {

constexpr double kDividerGrip = 8.0;

// An empty optional, such as a failed decode, becomes a null QImage, which leaves that side of the
// view blank.
QImage previewOf(const std::optional<Image>& decoded) {
    return decoded ? toQImage(*decoded) : QImage();
}

}  // namespace

SplitCompareView::SplitCompareView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 320);
    setMouseTracking(true);
    setCursor(Qt::SplitHCursor);
}

void SplitCompareView::setImages(QImage before, QImage after) {
    m_before = std::move(before);
    m_after = std::move(after);
    update();
}

QRectF SplitCompareView::pictureRect() const {
    // Both images are drawn into this one rectangle, so the geometry follows the source when it
    // exists. Example: fitting 1600x1200 into an 800x400 widget gives 533.3x400 at x 133.3.
    const QImage& reference = m_before.isNull() ? m_after : m_before;
    if (reference.isNull()) return {};
    const QSizeF size = reference.size();
    if (m_zoomed) {
        // One image pixel per device pixel, the clicked point in the middle.
        const QSizeF shown = size / devicePixelRatioF();
        const QPointF topLeft(width() / 2.0 - m_zoomCentre.x() * shown.width(),
                              height() / 2.0 - m_zoomCentre.y() * shown.height());
        return {topLeft, shown};
    }
    const QSizeF fitted = size.scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return {QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), fitted};
}

void SplitCompareView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRectF picture = pictureRect();
    if (picture.isEmpty()) return;
    // Smoothing is turned off when zoomed so individual pixels stay sharp at 100 %.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !m_zoomed);
    const double split = picture.left() + picture.width() * m_divider;
    // When zoomed the picture can extend past the widget, so the divider is clamped to stay on
    // screen.
    const double dividerX = std::clamp(split, 0.0, static_cast<double>(width()));
    if (!m_before.isNull()) {
        painter.save();
        painter.setClipRect(QRectF(0, 0, dividerX, height()));
        painter.drawImage(picture, m_before);
        painter.restore();
    }
    if (!m_after.isNull()) {
        painter.save();
        painter.setClipRect(QRectF(dividerX, 0, width() - dividerX, height()));
        // An "after" image whose size differs from "before" is first scaled to the source's
        // dimensions, then drawn into the same rectangle.
        painter.drawImage(picture, m_after.size() == m_before.size() || m_before.isNull()
                                       ? m_after
                                       : m_after.scaled(m_before.size()));
        painter.restore();
    }
    painter.setPen(QPen(palette().highlight(), 2));
    painter.drawLine(QPointF(dividerX, 0), QPointF(dividerX, height()));
}

void SplitCompareView::mousePressEvent(QMouseEvent* event) {
    m_dragging = true;
    // Resetting this lets the release handler tell a click from a drag.
    m_moved = false;
    event->accept();
}

void SplitCompareView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return;
    const QRectF picture = pictureRect();
    // The width is zero when no image is shown, which would make the division below meaningless.
    if (picture.width() <= 0) return;
    m_moved = true;
    // Example: with the picture's left edge at 100 and a width of 400, a cursor at x 300 puts the
    // divider at 0.5.
    m_divider = std::clamp((event->position().x() - picture.left()) / picture.width(), 0.0, 1.0);
    update();
}

void SplitCompareView::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    if (m_moved) return;
    // A click without a drag: to 100 % around the point, or back to fit.
    const QRectF picture = pictureRect();
    // A click inside the picture while fitted zooms in around that point; any other click returns
    // to the fitted view.
    if (!m_zoomed && picture.contains(event->position())) {
        // The centre is stored as a fraction of the picture, so it stays valid across resizes and
        // device pixel ratios.
        m_zoomCentre = QPointF((event->position().x() - picture.left()) / picture.width(),
                               (event->position().y() - picture.top()) / picture.height());
        m_zoomed = true;
    } else {
        m_zoomed = false;
    }
    update();
}

ComparisonDialog::ComparisonDialog(BatchViewModel& workspace, ImportedImagePtr image, QWidget* parent)
    : QDialog(parent), m_workspace(workspace), m_image(std::move(image)) {
    // The image is dereferenced right away, so it must not be null.
    setWindowTitle(text("comparison.title") + QStringLiteral(" — ") + fileDisplayName(m_image->source()));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(text("comparison.before"), this));
    m_sizes = new QLabel(this);
    m_sizes->setAlignment(Qt::AlignCenter);
    header->addWidget(m_sizes, 1);
    header->addWidget(new QLabel(text("comparison.after"), this));
    layout->addLayout(header);
    m_status = new QLabel(text("comparison.encoding"), this);
    m_status->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_status);
    m_view = new SplitCompareView(this);
    layout->addWidget(m_view, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(text("comparison.close"), QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(960, 720);

    // Both signals are connected before the first reload, so any later encode re-runs the load.
    connect(m_image.get(), &ImportedImage::compressedDataChanged, this, &ComparisonDialog::reload);
    connect(m_image.get(), &ImportedImage::encodeStateChanged, this, &ComparisonDialog::reload);
    reload();
}

void ComparisonDialog::reload() {
    const EncodeState& state = m_image->encodeState();
    // Ready requires both a ready state and actual bytes, because the state alone does not
    // guarantee the data exists.
    const bool ready = state.kind() == EncodeState::Kind::ready && m_image->compressedData();
    m_status->setVisible(!ready);
    if (state.kind() == EncodeState::Kind::failed) m_status->setText(state.message());
    else m_status->setText(text("comparison.encoding"));
    m_sizes->setText(ready ? text("comparison.sizeFormat", {BatchPresentation::byteCount(m_image->originalSizeBytes()),
                                                            BatchPresentation::byteCount(state.sizeBytes())})
                           : QString());
    // Each request gets a higher number, and the posted result compares against the latest one.
    const quint64 generation = ++m_loadGeneration;
    const std::filesystem::path source = m_image->source();
    // The bytes and the path are copied into the task, so the worker never touches m_image.
    const QByteArray result = ready ? *m_image->compressedData() : QByteArray();
    // The dialog can close before the worker finishes. QPointer then reads null, and the result is
    // dropped.
    QPointer<ComparisonDialog> self(this);
    // Decoding a large source takes a while: a worker does it, and only the
    // newest request shows.
    QThreadPool::globalInstance()->start([self, generation, source, result] {
        runBelowMainThread();
        QImage before = previewOf(ImageDecoder::loadPreview(source, kPreviewPixelSize));
        QImage after;
        // With no encoded result, only the source preview is decoded and "after" stays null.
        if (!result.isEmpty()) {
            after = previewOf(ImageDecoder::loadPreview(std::string_view(result.constData(), static_cast<std::size_t>(result.size())),
                                                        kPreviewPixelSize));
        }
        postToMainThread([self, generation, before = std::move(before), after = std::move(after)]() mutable {
            // Stale results from older requests, and results for a deleted dialog, are discarded
            // here.
            if (!self || generation != self->m_loadGeneration) return;
            self->m_view->setImages(std::move(before), std::move(after));
        });
    });
}

}  // namespace tessvane
