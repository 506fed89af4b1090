#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessvane {

class LocalAPIController;

// The local API tab: the switch, the port, the address, whether it runs,
// and the token with its copy and regenerate controls.
class LocalAPITab : public QWidget {
    Q_OBJECT

public:
    explicit LocalAPITab(LocalAPIController& controller, QWidget* parent = nullptr);

    QCheckBox* enableBox() const { return m_enable; }
    QLineEdit* portField() const { return m_port; }
    QLabel* addressLabel() const { return m_address; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* tokenLabel() const { return m_token; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* regenerateButton() const { return m_regenerate; }

    // The port field's text, taken when valid (1 to 65535, digits with an
    // optional sign) and put back to the stored port otherwise.
    void applyPort();

private:
    void refreshStatus();
    void refreshAddress();

    LocalAPIController& m_controller;
    QCheckBox* m_enable;
    QLineEdit* m_port;
    QLabel* m_address;
    QLabel* m_dot;
    QLabel* m_status;
    QLabel* m_token;
    QPushButton* m_copy;
    QPushButton* m_regenerate;
};

}  // namespace tessvane
