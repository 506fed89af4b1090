/*
 * Shows one imported image as a row and refreshes every widget from BatchPresentation whenever the
 * image's encode state, quality override or export error changes, or the workspace's quality or
 * output format changes. User actions go to the workspace: retry schedules an encode, remove
 * removes the image, and export opens a save dialog that ends in exportSingle. The quality button
 * opens a QualityEditor popup; a double-click emits compareRequested. QualityEditor previews while
 * dragging, writes setQualityOverride on release or on a keyboard step, and follows outside
 * changes through its own refresh.
 */
#include "app/gui/ImageRow.h"

#include "app/core/BatchPresentation.h"
#include "app/gui/Labels.h"
#include "app/core/BatchViewModel.h"
#include "app/core/QtBridge.h"
#include "app/gui/GuiImages.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessvane {

namespace {

using BatchPresentation::text;

// Side, in logical pixels, of the square thumbnail label.
constexpr int kThumbnailSide = 48;

// The theme icon is used when present, else the style's standard one. The help text serves as both
// tooltip and accessible name.
QToolButton* iconButton(const char* themeIcon, QStyle::StandardPixmap fallback, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon::fromTheme(QString::fromLatin1(themeIcon), parent->style()->standardIcon(fallback)));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setAutoRaise(true);
    return button;
}

// Green for a saving, amber below 5 %, red for a larger file.
QString badgeStyle(const BatchPresentation::SizeSummary& summary, const ImportedImage& image) {
    using Kind = BatchPresentation::SizeSummary::Kind;
    // Green is kept for uncompressed and for savings of at least 5 %. Any other kind returns an
    // empty style, so the label falls back to the default look.
    QString colour = QStringLiteral("#2e7d32");
    if (summary.kind == Kind::increased || summary.kind == Kind::failed) {
        colour = QStringLiteral("#c62828");
    } else if (summary.kind == Kind::reduced) {
        // The divisor is at least 1, so a zero original size cannot divide by zero. For example,
        // 1,000,000 bytes encoded to 960,000 gives a ratio of 0.96, a 4 % saving: amber. Encoded
        // to 900,000, it is a 10 % saving and stays green.
        const double ratio = static_cast<double>(image.encodeState().sizeBytes()) /
                             static_cast<double>(std::max<std::int64_t>(image.originalSizeBytes(), 1));
        if (1.0 - ratio < 0.05) colour = QStringLiteral("#b26a00");
    } else if (summary.kind != Kind::uncompressed) {
        return {};
    }
    return QStringLiteral("QLabel { color: white; background: %1; border-radius: 4px; padding: 1px 6px; }").arg(colour);
}

}  // namespace

// Widgets are laid out left to right: thumbnail, name and details, size, busy bar, badge, retry,
// quality, export error, export, remove. refresh runs last to set what is visible.
ImageRow::ImageRow(BatchViewModel& workspace, ImportedImagePtr image, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_image(std::move(image)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);

    m_thumbnail = new QLabel(this);
    m_thumbnail->setFixedSize(kThumbnailSide, kThumbnailSide);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    // Without a thumbnail, the fixed-size label stays empty and keeps the columns aligned.
    if (m_image->thumbnail()) {
        const QImage thumbnail = toQImage(*m_image->thumbnail());
        m_thumbnail->setPixmap(QPixmap::fromImage(thumbnail.scaled(kThumbnailSide * devicePixelRatio(),
                                                                   kThumbnailSide * devicePixelRatio(),
                                                                   Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    layout->addWidget(m_thumbnail);

    auto* names = new QVBoxLayout;
    m_name = new QLabel(fileDisplayName(m_image->source()), this);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_details = new QLabel(this);
    m_details->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(m_name);
    names->addWidget(m_details);
    layout->addLayout(names, 1);

    // Fixed widths, so that the sizes and badges of all rows line up.
    m_sizeLabel = new QLabel(this);
    m_sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_sizeLabel->setMinimumWidth(90);
    layout->addWidget(m_sizeLabel);
    m_encodingIndicator = new QProgressBar(this);
    m_encodingIndicator->setRange(0, 0);  // busy
    m_encodingIndicator->setFixedWidth(80);
    m_encodingIndicator->setTextVisible(false);
    layout->addWidget(m_encodingIndicator);
    m_badgeLabel = new QLabel(this);
    m_badgeLabel->setAlignment(Qt::AlignCenter);
    m_badgeLabel->setMinimumWidth(72);
    m_badgeLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(m_badgeLabel, 0, Qt::AlignVCenter);
    m_retryButton = new QPushButton(text("common.retry"), this);
    connect(m_retryButton, &QPushButton::clicked, this, [this] { m_workspace.scheduleEncode(m_image, false); });
    layout->addWidget(m_retryButton);

    m_qualityButton = new QToolButton(this);
    m_qualityButton->setAutoRaise(true);
    m_qualityButton->setMinimumWidth(64);
    connect(m_qualityButton, &QToolButton::clicked, this, &ImageRow::editQuality);
    layout->addWidget(m_qualityButton);

    m_exportErrorLabel = new QLabel(this);
    m_exportErrorLabel->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    layout->addWidget(m_exportErrorLabel);

    m_exportButton = iconButton("document-save-as", QStyle::SP_DialogSaveButton, text("row.exportHelp"), this);
    connect(m_exportButton, &QToolButton::clicked, this, &ImageRow::promptExport);
    layout->addWidget(m_exportButton);
    m_removeButton = iconButton("list-remove", QStyle::SP_DialogCloseButton, text("row.removeHelp"), this);
    connect(m_removeButton, &QToolButton::clicked, this, [this] { m_workspace.removeImage(m_image); });
    layout->addWidget(m_removeButton);

    // These five signals are every input that refresh reads.
    connect(m_image.get(), &ImportedImage::encodeStateChanged, this, &ImageRow::refresh);
    connect(m_image.get(), &ImportedImage::qualityOverrideChanged, this, &ImageRow::refresh);
    connect(m_image.get(), &ImportedImage::exportErrorChanged, this, &ImageRow::refresh);
    connect(&m_workspace, &BatchViewModel::qualityChanged, this, &ImageRow::refresh);
    connect(&m_workspace, &BatchViewModel::outputFormatChanged, this, &ImageRow::refresh);
    refresh();
}

// Everything is derived from the summary for the current output format. The details line reads
// width×height followed by the original byte count. The size label is shown only when the summary
// has size text, prefixed with an arrow. The busy bar appears only while encoding, and retry only
// on failure.
void ImageRow::refresh() {
    using Kind = BatchPresentation::SizeSummary::Kind;
    const ImageFormat format = m_workspace.outputFormat();
    const BatchPresentation::SizeSummary summary = BatchPresentation::sizeSummary(*m_image, format);
    m_details->setText(QStringLiteral("%1×%2 · %3")
                           .arg(m_image->width())
                           .arg(m_image->height())
                           .arg(BatchPresentation::byteCount(m_image->originalSizeBytes())));
    const bool ready = !summary.sizeText.isEmpty();
    m_sizeLabel->setVisible(ready);
    m_sizeLabel->setText(ready ? QStringLiteral("→ %1").arg(summary.sizeText) : QString());
    m_encodingIndicator->setVisible(summary.kind == Kind::encoding);
    m_badgeLabel->setVisible(!summary.badgeText.isEmpty());
    m_badgeLabel->setText(summary.badgeText);
    m_badgeLabel->setToolTip(summary.help);
    m_badgeLabel->setStyleSheet(badgeStyle(summary, *m_image));
    m_retryButton->setVisible(summary.kind == Kind::failed);
    m_retryButton->setToolTip(summary.help);

    // A passed-through image ignores quality, so the button shows a dash and is disabled.
    // Otherwise the effective quality is rounded (82.4 shows 82), and a pencil marks an image's
    // own quality.
    const bool passedThrough = BatchPresentation::isPassedThrough(*m_image, format);
    const int quality = static_cast<int>(std::lround(BatchPresentation::effectiveQuality(*m_image, m_workspace.quality())));
    QString qualityText = text("row.qualityShortFormat", {QString::number(quality)});
    if (m_image->qualityOverride()) qualityText += QStringLiteral(" ✎");  // its own quality
    m_qualityButton->setText(passedThrough ? text("common.dash") : qualityText);
    m_qualityButton->setToolTip(BatchPresentation::qualityIndicatorHelp(*m_image, format));
    m_qualityButton->setAccessibleName(m_qualityButton->toolTip());
    m_qualityButton->setEnabled(!passedThrough);

    // The warning icon appears only while the image carries an export error, and its tooltip
    // includes the error text.
    m_exportErrorLabel->setVisible(m_image->exportError().has_value());
    m_exportErrorLabel->setToolTip(m_image->exportError() ? text("row.exportErrorHelpFormat", {*m_image->exportError()})
                                                          : QString());
}

// Proposes the source's stem with the current format's extension: "holiday.png" becomes "holiday."
// plus that extension. The handler captures copies of the image pointer and a QPointer to the
// workspace, not this row, so it may outlive the row. If the workspace is gone by then, nothing is
// exported.
void ImageRow::promptExport() {
    const ImageFormat format = m_workspace.outputFormat();
    const QString extension = toQString(fileExtension(format));
    const QString proposed = QString::fromStdString(m_image->source().stem().string()) + QLatin1Char('.') + extension;
    auto* dialog = new QFileDialog(window(), text("row.exportHelp"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(toQString(displayName(format)), extension));
    dialog->setDefaultSuffix(extension);
    dialog->selectFile(proposed);
    const ImportedImagePtr image = m_image;
    BatchViewModel* workspace = &m_workspace;
    QPointer<BatchViewModel> alive(workspace);
    connect(dialog, &QFileDialog::fileSelected, dialog, [alive, image](const QString& file) {
        if (alive) alive->exportSingle(image, std::filesystem::path(file.toStdString()));
    });
    dialog->open();
}

// Opens the popup at the quality button's bottom-left corner. As a Qt::Popup it closes on an
// outside click, and it deletes itself when closed.
void ImageRow::editQuality() {
    auto* popup = new QualityEditor(m_workspace, m_image, this);
    popup->setWindowFlags(Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->adjustSize();
    popup->move(m_qualityButton->mapToGlobal(QPoint(0, m_qualityButton->height())));
    popup->show();
}

void ImageRow::mouseDoubleClickEvent(QMouseEvent* event) {
    Q_EMIT compareRequested(m_image);
    // Accepted, so the double-click does not reach the parent widget.
    event->accept();
}

QualityEditor::QualityEditor(BatchViewModel& workspace, ImportedImagePtr image, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_image(std::move(image)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(titleLabel(text("quality.overrideTitle"), this));
    auto* line = new QHBoxLayout;
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(1, 100);
    m_slider->setMinimumWidth(180);
    m_slider->setAccessibleName(text("quality.overrideTitle"));
    m_value = new QLabel(this);
    m_value->setMinimumWidth(28);
    line->addWidget(m_slider);
    line->addWidget(m_value);
    layout->addLayout(line);
    m_followingGlobal = secondaryLabel(text("quality.followingGlobal"), this);
    layout->addWidget(m_followingGlobal);
    m_revert = new QPushButton(this);
    layout->addWidget(m_revert);

    // While dragging, the label follows the slider; the value is committed
    // once, on release (or at once for a keyboard step).
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_value->setText(QString::number(value));
        // Keyboard and page steps change the value with the slider not held, so they commit
        // immediately. During a drag, only the label follows.
        if (!m_slider->isSliderDown()) m_workspace.setQualityOverride(m_image, value);
    });
    connect(m_slider, &QSlider::sliderReleased, this,
            [this] { m_workspace.setQualityOverride(m_image, m_slider->value()); });
    // std::nullopt removes the image's own quality, so it follows the global quality again.
    connect(m_revert, &QPushButton::clicked, this, [this] { m_workspace.setQualityOverride(m_image, std::nullopt); });
    connect(m_image.get(), &ImportedImage::qualityOverrideChanged, this, &QualityEditor::refresh);
    connect(&m_workspace, &BatchViewModel::qualityChanged, this, &QualityEditor::refresh);
    refresh();
}

// Skipped while dragging, so outside changes do not move the slider under the user. The signal
// blocker stops setValue from emitting valueChanged, which would otherwise commit the effective
// (possibly global) quality as the image's own override. The revert text shows the rounded global
// quality.
void QualityEditor::refresh() {
    if (m_slider->isSliderDown()) return;
    const int quality = static_cast<int>(std::lround(BatchPresentation::effectiveQuality(*m_image, m_workspace.quality())));
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(quality);
    m_value->setText(QString::number(quality));
    m_followingGlobal->setVisible(!m_image->qualityOverride());
    m_revert->setText(text("quality.revertFormat", {QString::number(static_cast<int>(std::lround(m_workspace.quality())))}));
    m_revert->setEnabled(m_image->qualityOverride().has_value());
}

}  // namespace tessvane
