#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tessvane {

class UpdateChecker;

// The updates tab: the opt-in, a "check now" control and the outcome of the
// last check, with the download link when a newer version is out.
class UpdatesTab : public QWidget {
    Q_OBJECT

public:
    explicit UpdatesTab(UpdateChecker& checker, QWidget* parent = nullptr);

    QCheckBox* enableBox() const { return m_enable; }
    QPushButton* checkNowButton() const { return m_checkNow; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* downloadLink() const { return m_download; }

private:
    void refresh();

    UpdateChecker& m_checker;
    QCheckBox* m_enable;
    QPushButton* m_checkNow;
    QProgressBar* m_busy;
    QLabel* m_status;
    QLabel* m_download;
};

}  // namespace tessvane
