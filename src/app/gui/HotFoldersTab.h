#pragma once

#ifndef Q_MOC_RUN
#include "storage/ExportProfile.h"
#include "storage/HotFolder.h"
#endif

#include <QDialog>
#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tessvane {

class HotFoldersManager;

// One hot folder's editor: name, the watched folder and the destination,
// a profile or a format and quality, and whether it is active. It refuses
// a folder that cannot run and says why.
class HotFolderEditor : public QDialog {
    Q_OBJECT

public:
    HotFolderEditor(const HotFolder& hotFolder, const std::vector<ExportProfile>& profiles, QWidget* parent = nullptr);

    // The hot folder as edited, its identity kept.
    HotFolder hotFolder() const;
    void setSourceFolder(std::filesystem::path folder);
    void setDestinationFolder(std::filesystem::path folder);

    QLineEdit* nameField() const { return m_name; }
    QComboBox* profilePicker() const { return m_profile; }
    QComboBox* formatPicker() const { return m_format; }
    QSpinBox* qualityField() const { return m_quality; }
    QCheckBox* enabledBox() const { return m_enabled; }
    QLabel* problemLabel() const { return m_problem; }
    QDialogButtonBox* buttons() const { return m_buttons; }

    void done(int result) override;

private:
    void refresh();

    HotFolder m_edited;
    QLineEdit* m_name;
    QLabel* m_source;
    QLabel* m_destination;
    QComboBox* m_profile;
    QComboBox* m_format;
    QSpinBox* m_quality;
    QCheckBox* m_enabled;
    QLabel* m_problem;
    QDialogButtonBox* m_buttons;
};

// The hot folders with their progress, add, edit and delete, and below them
// the recent activity and the errors, with a control that clears the log.
class HotFoldersTab : public QWidget {
    Q_OBJECT

public:
    HotFoldersTab(HotFoldersManager& manager, const std::vector<ExportProfile>& profiles, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QListWidget* activityList() const { return m_activity; }
    QListWidget* errorList() const { return m_errors; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* clearLogButton() const { return m_clearLog; }

    void addHotFolder();
    void editSelected();

private:
    void rebuildList();
    void rebuildLogs();
    void openEditor(const HotFolder& hotFolder);

    HotFoldersManager& m_manager;
    const std::vector<ExportProfile>& m_profiles;
    QListWidget* m_list;
    QLabel* m_empty;
    QPushButton* m_delete;
    QPushButton* m_edit;
    QListWidget* m_activity;
    QListWidget* m_errors;
    QPushButton* m_clearLog;
};

}  // namespace tessvane
