#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessvane {

class BatchViewModel;

// The export history, newest first: each export with its format, size and
// date, a control that shows the file in the file manager and one that
// undoes the export; an entry a later export has overwritten is marked and
// its undo only forgets it.
class HistoryPanel : public QWidget {
    Q_OBJECT

public:
    explicit HistoryPanel(BatchViewModel& workspace, QWidget* parent = nullptr);

    QPushButton* clearButton() const { return m_clear; }
    QLabel* emptyLabel() const { return m_empty; }

private:
    void rebuild();

    BatchViewModel& m_workspace;
    QPushButton* m_clear;
    QLabel* m_empty;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
};

}  // namespace tessvane
