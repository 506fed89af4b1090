#pragma once

#ifndef Q_MOC_RUN
#include "storage/ExportProfile.h"
#endif

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tessvane {

class BatchViewModel;

// One profile's editor: name, format, quality, optional folder, default.
class ProfileEditor : public QDialog {
    Q_OBJECT

public:
    ProfileEditor(const ExportProfile& profile, QWidget* parent = nullptr);

    // The profile as edited, its identity kept.
    ExportProfile profile() const;

    QLineEdit* nameField() const { return m_name; }
    QComboBox* formatPicker() const { return m_format; }
    QSpinBox* qualityField() const { return m_quality; }
    QCheckBox* defaultBox() const { return m_default; }
    QDialogButtonBox* buttons() const { return m_buttons; }
    void setFolder(std::optional<std::filesystem::path> folder);

private:
    Uuid m_id;
    std::optional<std::filesystem::path> m_folder;
    QLineEdit* m_name;
    QComboBox* m_format;
    QSpinBox* m_quality;
    QLabel* m_folderLabel;
    QCheckBox* m_default;
    QDialogButtonBox* m_buttons;
};

// The export profiles in their order, with add, edit, delete; the same list
// the profile menu, the local API and tessvane-cli use.
class ProfilesTab : public QWidget {
    Q_OBJECT

public:
    explicit ProfilesTab(BatchViewModel& workspace, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }

    // Opens the editor for a new profile, or for the selected one.
    void addProfile();
    void editSelected();

private:
    void rebuild();
    void openEditor(const ExportProfile& profile);

    BatchViewModel& m_workspace;
    QListWidget* m_list;
    QLabel* m_empty;
    QPushButton* m_add;
    QPushButton* m_edit;
    QPushButton* m_delete;
};

}  // namespace tessvane
