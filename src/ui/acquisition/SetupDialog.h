#pragma once

#include "core/acquisition/SetupChoice.h"

#include <QDialog>

#include <array>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QPushButton;

namespace ostrel::acquisition {

// The port set-up dialog "Setup": a drop-down list for each of the port,
// baud rate, data bits, stop bits, parity and flow control, opened on the
// current settings. OK (the default button) ends it with the lists'
// choice; Cancel, Escape and the close box end it with none. A fixed-size
// window centred on the screen.
class SetupDialog final : public QDialog {
    Q_OBJECT
public:
    // portNames are the serial ports the system reports, in any order.
    SetupDialog(const PortSettings& current, std::vector<std::string> portNames, QWidget* parent = nullptr);

    // Shows the dialog modally over parent: the choice after OK, nothing
    // after Cancel.
    static std::optional<SetupChoice> Ask(QWidget* parent, const PortSettings& current,
        const std::vector<std::string>& portNames);

    // What the lists show now, whatever ended the dialog.
    SetupChoice Choice() const;

    QComboBox& Combo(SetupRow row) const { return *m_combos[static_cast<size_t>(row)]; }
    QPushButton& OkButton() const { return *m_okButton; }
    QPushButton& CancelButton() const { return *m_cancelButton; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void AddRow(SetupRow row, const char* name, const QString& label, int listTop);
    // Selects the item holding value, or nothing when no item holds it.
    void Select(SetupRow row, int value);
    // The value of the selected item, or fallback when nothing is selected.
    int SelectedValue(SetupRow row, int fallback) const;

    // The choice that changes nothing.
    SetupChoice m_unchanged;
    QGroupBox* m_group { nullptr };
    std::array<QComboBox*, kSetupRowOrder.size()> m_combos {};
    QPushButton* m_okButton { nullptr };
    QPushButton* m_cancelButton { nullptr };
    bool m_centred { false };
};

}
