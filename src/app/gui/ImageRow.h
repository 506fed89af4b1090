#pragma once

#ifndef Q_MOC_RUN
#include "app/core/ImportedImage.h"
#endif

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;
class QPushButton;
class QSlider;

namespace tessvane {

class BatchViewModel;

// One image of the batch: its thumbnail, name and dimensions, the size
// summary of its encode, its quality with the editor of its own quality,
// and its export and remove controls. Shows the image's published state
// and calls the workspace; decides nothing itself.
class ImageRow : public QWidget {
    Q_OBJECT

public:
    ImageRow(BatchViewModel& workspace, ImportedImagePtr image, QWidget* parent = nullptr);

    const ImportedImagePtr& image() const { return m_image; }

    // Controls, for keyboard users and for tests.
    QToolButton* qualityButton() const { return m_qualityButton; }
    QToolButton* exportButton() const { return m_exportButton; }
    QToolButton* removeButton() const { return m_removeButton; }
    QPushButton* retryButton() const { return m_retryButton; }
    QLabel* sizeLabel() const { return m_sizeLabel; }
    QLabel* badgeLabel() const { return m_badgeLabel; }
    QLabel* exportErrorLabel() const { return m_exportErrorLabel; }
    QProgressBar* encodingIndicator() const { return m_encodingIndicator; }

    // Opens the save panel for this image, then exports it.
    void promptExport();
    // Opens the editor of the image's own quality under its indicator.
    void editQuality();

Q_SIGNALS:
    void compareRequested(const tessvane::ImportedImagePtr& image);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void refresh();

    BatchViewModel& m_workspace;
    ImportedImagePtr m_image;
    QLabel* m_thumbnail;
    QLabel* m_name;
    QLabel* m_details;
    QLabel* m_sizeLabel;
    QLabel* m_badgeLabel;
    QProgressBar* m_encodingIndicator;
    QPushButton* m_retryButton;
    QToolButton* m_qualityButton;
    QLabel* m_exportErrorLabel;
    QToolButton* m_exportButton;
    QToolButton* m_removeButton;
};

// The editor of one image's own quality: a slider that shows the value being
// dragged, else the image's own quality, else the global one, and commits on
// release; and a control that goes back to the global quality.
class QualityEditor : public QWidget {
    Q_OBJECT

public:
    QualityEditor(BatchViewModel& workspace, ImportedImagePtr image, QWidget* parent = nullptr);

    QSlider* slider() const { return m_slider; }
    QPushButton* revertButton() const { return m_revert; }

private:
    void refresh();

    BatchViewModel& m_workspace;
    ImportedImagePtr m_image;
    QLabel* m_value;
    QLabel* m_followingGlobal;
    QSlider* m_slider;
    QPushButton* m_revert;
};

}  // namespace tessvane
