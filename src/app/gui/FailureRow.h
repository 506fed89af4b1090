#pragma once

#ifndef Q_MOC_RUN
#include "app/core/ImportedImage.h"
#endif

#include <QWidget>

class QLabel;
class QPushButton;

namespace tessvane {

class BatchViewModel;

// A file that could not be imported: its name, the reason, and the retry
// and dismiss controls.
class FailureRow : public QWidget {
    Q_OBJECT

public:
    FailureRow(BatchViewModel& workspace, const ImportFailure& failure, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return m_message; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* dismissButton() const { return m_dismiss; }

private:
    QLabel* m_message;
    QPushButton* m_retry;
    QPushButton* m_dismiss;
};

}  // namespace tessvane
