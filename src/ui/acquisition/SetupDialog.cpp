/*
 * Lets the user pick port settings from six lists in a fixed-size modal dialog. Ask builds the
 * dialog, runs it and returns a SetupChoice, or nothing when it is cancelled. The constructor
 * fills each list and selects the current setting; Choice reads the lists back on top of
 * m_unchanged, the choice made from the settings at the start. A setting its list cannot show is
 * therefore left unselected and comes back as it was, except for the port name.
 */
#include "ui/acquisition/SetupDialog.h"

#include "ui/app/WindowFont.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace ostrel::acquisition {

namespace {

constexpr QSize kClientSize { 231, 216 };
constexpr QRect kGroupGeometry { 8, 8, 217, 169 };
constexpr int kLabelLeft = 8;
constexpr int kListLeft = 80;
constexpr int kListWidth = 129;
constexpr int kListHeight = 21;
// Six rows at this pitch give the list tops 16, 40, 64, 88, 112 and 136 that the constructor
// passes to AddRow.
constexpr int kRowPitch = 24;
// A label's top stands this far below its list's top.
constexpr int kLabelDrop = 8;

// The item that stands for the custom baud rate.
constexpr int kCustomRateValue = 0;

// One list entry: the text shown and the number stored with it, by which Select finds the entry
// and SelectedValue reports it.
struct Item {
    const char* text;
    int value;
};

void AddItems(QComboBox& combo, std::initializer_list<Item> items)
{
    for (const Item& item : items)
        combo.addItem(QString::fromLatin1(item.text), item.value);
}

}

SetupDialog::SetupDialog(const PortSettings& current, std::vector<std::string> portNames, QWidget* parent)
    : QDialog(parent)
    , m_unchanged(ChoiceOf(current))
{
    setObjectName(QStringLiteral("SetupDialog"));
    setWindowTitle(QStringLiteral("Setup"));
    // Set before the child widgets exist, because AddRow measures its labels with the font they
    // inherit; a later change would leave their heights computed for the wrong one.
    setFont(app::WindowFont());
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientSize);

    m_group = new QGroupBox(QStringLiteral(" Settings "), this);
    m_group->setObjectName(QStringLiteral("SettingsGroup"));
    m_group->setGeometry(kGroupGeometry);

    AddRow(SetupRow::Port, "Port", QStringLiteral("Port"), 16);
    AddRow(SetupRow::BaudRate, "BaudRate", QStringLiteral("Baud rate"), 40);
    AddRow(SetupRow::DataBits, "DataBits", QStringLiteral("Data bits"), 64);
    AddRow(SetupRow::StopBits, "StopBits", QStringLiteral("Stop bits"), 88);
    AddRow(SetupRow::Parity, "Parity", QStringLiteral("Parity"), 112);
    AddRow(SetupRow::FlowControl, "FlowControl", QStringLiteral("Flow control"), 136);

    // portNames is this constructor's own copy, so sorting leaves the caller's list alone.
    SortPortNames(portNames);
    QComboBox& port = Combo(SetupRow::Port);
    for (const std::string& name : portNames)
        port.addItem(QString::fromStdString(name));
    // Adding the first name to an empty list selects it, so the index is set even when the current
    // port is missing: findText then gives -1, which clears the selection. MatchFixedString alone
    // would ignore case.
    port.setCurrentIndex(port.findText(QString::fromStdString(current.portName), Qt::MatchFixedString | Qt::MatchCaseSensitive));

    QComboBox& baud = Combo(SetupRow::BaudRate);
    baud.addItem(QStringLiteral("Custom"), kCustomRateValue);
    for (int rate : StandardBaudRates())
        baud.addItem(QString::number(rate), rate);
    // The custom entry shares the list with real rates, so its value 0 must not be a standard
    // rate.
    Select(SetupRow::BaudRate, current.customBaudRate ? kCustomRateValue : current.baudRate);

    AddItems(Combo(SetupRow::DataBits), { { "5", 5 }, { "6", 6 }, { "7", 7 }, { "8", 8 } });
    Select(SetupRow::DataBits, current.dataBits);

    AddItems(Combo(SetupRow::StopBits), {
                                            { "1", static_cast<int>(StopBits::One) },
                                            { "1.5", static_cast<int>(StopBits::OnePointFive) },
                                            { "2", static_cast<int>(StopBits::Two) },
                                        });
    Select(SetupRow::StopBits, static_cast<int>(current.stopBits));

    AddItems(Combo(SetupRow::Parity), {
                                          { "None", static_cast<int>(Parity::None) },
                                          { "Odd", static_cast<int>(Parity::Odd) },
                                          { "Even", static_cast<int>(Parity::Even) },
                                          { "Mark", static_cast<int>(Parity::Mark) },
                                          { "Space", static_cast<int>(Parity::Space) },
                                      });
    Select(SetupRow::Parity, static_cast<int>(current.parity));

    AddItems(Combo(SetupRow::FlowControl), {
                                               { "Hardware", static_cast<int>(FlowChoice::Hardware) },
                                               { "Software", static_cast<int>(FlowChoice::Software) },
                                               { "None", static_cast<int>(FlowChoice::None) },
                                               { "Custom", static_cast<int>(FlowChoice::Custom) },
                                           });
    // Taken from m_unchanged, where ChoiceOf has already put the flow control settings as one
    // FlowChoice.
    Select(SetupRow::FlowControl, static_cast<int>(m_unchanged.flow));

    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("OkButton"));
    m_okButton->setGeometry(70, 184, 75, 25);
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
    m_cancelButton->setGeometry(150, 184, 75, 25);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void SetupDialog::AddRow(SetupRow row, const char* name, const QString& label, int listTop)
{
    auto* combo = new QComboBox(m_group);
    combo->setObjectName(QString::fromLatin1(name) + QStringLiteral("Combo"));
    combo->setEditable(false);
    combo->setGeometry(kListLeft, listTop, kListWidth, kListHeight);
    // Combo(row) relies on this slot, so a row has to be added before it is filled, selected or
    // read.
    m_combos[static_cast<size_t>(row)] = combo;

    // As tall as its text needs, but clear of the next row's list.
    auto* text = new QLabel(label, m_group);
    text->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    // At most 24 - 8 = 16 pixels: the first label starts at 16 + 8 = 24 and ends by 40, where the
    // second list begins.
    const int height = std::clamp(text->fontMetrics().height(), 13, kRowPitch - kLabelDrop);
    text->setGeometry(kLabelLeft, listTop + kLabelDrop, kListLeft - kLabelLeft - 4, height);
    text->setBuddy(combo);
}

// A value not in the list makes findData return -1 and leaves the row with no selection, which
// SelectedValue later answers with its fallback.
void SetupDialog::Select(SetupRow row, int value)
{
    QComboBox& combo = Combo(row);
    combo.setCurrentIndex(combo.findData(value));
}

// The fallback keeps a setting the list could not show from turning into 0, which toInt gives for
// missing data.
int SetupDialog::SelectedValue(SetupRow row, int fallback) const
{
    const QComboBox& combo = Combo(row);
    return combo.currentIndex() < 0 ? fallback : combo.currentData().toInt();
}

std::optional<SetupChoice> SetupDialog::Ask(QWidget* parent, const PortSettings& current,
    const std::vector<std::string>& portNames)
{
    SetupDialog dialog(current, portNames, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Choice();
}

SetupChoice SetupDialog::Choice() const
{
    // Starting from the old choice keeps what the lists do not overwrite, such as the previous
    // baudRate when Custom is picked.
    SetupChoice choice = m_unchanged;
    // No port chosen gives no name, so that the next opening fails.
    choice.portName = Combo(SetupRow::Port).currentText().toStdString();

    // The fallback is encoded like the list's values, with 0 for custom. If the current rate is
    // 12345 and not in the list, nothing is selected, rate becomes 12345, customBaudRate is false
    // and the rate survives an OK.
    const int rate = SelectedValue(SetupRow::BaudRate, m_unchanged.customBaudRate ? kCustomRateValue : m_unchanged.baudRate);
    choice.customBaudRate = rate == kCustomRateValue;
    if (!choice.customBaudRate)
        choice.baudRate = rate;

    choice.dataBits = SelectedValue(SetupRow::DataBits, m_unchanged.dataBits);
    choice.stopBits = static_cast<StopBits>(SelectedValue(SetupRow::StopBits, static_cast<int>(m_unchanged.stopBits)));
    choice.parity = static_cast<Parity>(SelectedValue(SetupRow::Parity, static_cast<int>(m_unchanged.parity)));
    choice.flow = static_cast<FlowChoice>(SelectedValue(SetupRow::FlowControl, static_cast<int>(m_unchanged.flow)));
    return choice;
}

// Centres the dialog on its screen at the first showing only, so showing it again leaves it where
// the user moved it.
void SetupDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen* shown = screen()) {
        QRect frame = frameGeometry();
        // Uses the frame with its title bar, and the screen area left free by taskbars, so the
        // whole window is centred and not just its contents.
        frame.moveCenter(shown->availableGeometry().center());
        move(frame.topLeft());
    }
}

}
