/*
 * Checks the port setup dialog from its pixel layout to the settings it yields. PortSettings fill
 * the lists when a dialog is built, the lists are read back as a SetupChoice, and ApplyRow or
 * ApplyRows merges that choice into existing settings. Some tests build a dialog directly and
 * click its buttons, while AskAnd goes through the blocking SetupDialog::Ask and acts from a
 * timer. The last tests need no window and check the merging rules alone, above all which fields a
 * row may change and which it must keep.
 */
#include "core/acquisition/SetupChoice.h"
#include "ui/acquisition/SetupDialog.h"
#include "ui/app/WindowFont.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace ostrel::acquisition;

namespace {

// As the system reports them: unsorted, in mixed case.
const std::vector<std::string> kPorts { "COM7", "COM2", "com3", "COM10", "COM1" };

// Ties a row to its list's object name, its label text and the top of its list within the group
// box, in pixels.
struct RowLayout {
    SetupRow row;
    const char* comboName;
    const char* labelText;
    int listTop;
};

// The rows are 24 pixels apart: 16 + 5 * 24 = 136 for the last one.
constexpr RowLayout kRows[] {
    { SetupRow::Port, "PortCombo", "Port", 16 },
    { SetupRow::BaudRate, "BaudRateCombo", "Baud rate", 40 },
    { SetupRow::DataBits, "DataBitsCombo", "Data bits", 64 },
    { SetupRow::StopBits, "StopBitsCombo", "Stop bits", 88 },
    { SetupRow::Parity, "ParityCombo", "Parity", 112 },
    { SetupRow::FlowControl, "FlowControlCombo", "Flow control", 136 },
};

QStringList Items(const QComboBox& combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    return items;
}

// Selects the item with this text; an empty text selects nothing.
void Choose(SetupDialog& dialog, SetupRow row, const QString& text)
{
    QComboBox& combo = dialog.Combo(row);
    // findText matches the whole text with case by default and gives -1 when nothing fits. The
    // check below is needed because setting -1 would quietly clear the selection instead.
    const int index = text.isEmpty() ? -1 : combo.findText(text);
    ASSERT_TRUE(text.isEmpty() || index >= 0) << text.toStdString();
    combo.setCurrentIndex(index);
}

// Runs SetupDialog::Ask and, once the dialog is up, does act to it. A
// dialog still open after a few seconds is cancelled, so a fault fails the
// test instead of hanging it.
std::optional<SetupChoice> AskAnd(const PortSettings& settings, const std::function<void(SetupDialog&)>& act)
{
    // Ask blocks until the dialog ends, so the action has to be queued first; it then runs inside
    // the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<SetupDialog*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves only this lambda; any dialog that is open is then ended by the
        // watchdog.
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
    // A local timer, so it is destroyed when Ask returns and cannot fire into a later test.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "the dialog stayed open";
        // Cast to QDialog rather than SetupDialog, so that an unexpected modal dialog is closed as
        // well.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    watchdog.start(5000);
    return SetupDialog::Ask(nullptr, settings, kPorts);
}

TEST(SetupDialogLayout, WindowGroupAndButtons)
{
    SetupDialog dialog(PortSettings {}, kPorts);
    EXPECT_EQ(dialog.windowTitle(), "Setup");
    EXPECT_EQ(dialog.size(), QSize(231, 216));
    // Minimum and maximum equal to the size mean that the user cannot resize the window.
    EXPECT_EQ(dialog.minimumSize(), QSize(231, 216));
    EXPECT_EQ(dialog.maximumSize(), QSize(231, 216));
    EXPECT_EQ(dialog.font(), ostrel::app::WindowFont());

    auto* group = dialog.findChild<QGroupBox*>("SettingsGroup");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->parentWidget(), &dialog);
    EXPECT_EQ(group->title(), " Settings ");
    EXPECT_EQ(group->geometry(), QRect(8, 8, 217, 169));

    auto* ok = dialog.findChild<QPushButton*>("OkButton");
    auto* cancel = dialog.findChild<QPushButton*>("CancelButton");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    // The object name and the accessor must lead to the same button, since other tests click
    // through the accessor.
    EXPECT_EQ(ok, &dialog.OkButton());
    EXPECT_EQ(cancel, &dialog.CancelButton());
    EXPECT_EQ(ok->parentWidget(), &dialog);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(ok->geometry(), QRect(70, 184, 75, 25));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(cancel->text(), "Cancel");
    // Cancel ends at 150 + 75 = 225, flush with the group box at 8 + 217 = 225. OK ends at 145,
    // which leaves a gap of 5.
    EXPECT_EQ(cancel->geometry(), QRect(150, 184, 75, 25));
    EXPECT_FALSE(cancel->isDefault());
}

TEST(SetupDialogLayout, EachRowIsALabelAndAListInTheGroup)
{
    SetupDialog dialog(PortSettings {}, kPorts);
    auto* group = dialog.findChild<QGroupBox*>("SettingsGroup");
    ASSERT_NE(group, nullptr);
    const QList<QLabel*> labels = group->findChildren<QLabel*>();
    // Also rules out extra labels in the group, which the search by text below would not notice.
    EXPECT_EQ(labels.size(), std::size(kRows));

    for (const RowLayout& row : kRows) {
        SCOPED_TRACE(row.comboName);
        auto* combo = group->findChild<QComboBox*>(row.comboName);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo, &dialog.Combo(row.row));
        EXPECT_FALSE(combo->isEditable());
        EXPECT_EQ(combo->x(), 80);
        EXPECT_EQ(combo->y(), row.listTop);
        EXPECT_EQ(combo->width(), 129);
        // Clear of the next row's list.
        EXPECT_LE(combo->geometry().bottom(), row.listTop + 23);

        // Found by text, so the order in which the labels were created does not matter.
        auto label = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == row.labelText; });
        ASSERT_NE(label, labels.end());
        EXPECT_EQ((*label)->x(), 8);
        EXPECT_EQ((*label)->y(), row.listTop + 8);
        // QRect::bottom() is the last pixel line inside the rectangle, so this allows 24 lines:
        // the first row may fill 16 to 39, and the next list starts at 40.
        EXPECT_LE((*label)->geometry().bottom(), row.listTop + 23);
        // The label has to end to the left of the lists, which start at x = 80.
        EXPECT_LT((*label)->geometry().right(), 80);
    }
}

TEST(SetupDialogItems, EveryRowOffersItsItemsInOrder)
{
    SetupDialog dialog(PortSettings {}, kPorts);
    // Compared as whole lists, so a missing, extra or misplaced item fails. The ports must come
    // out sorted although kPorts is not.
    const std::pair<SetupRow, QStringList> expected[] {
        // Without regard to case: COM10 before COM2, com3 among them.
        { SetupRow::Port, { "COM1", "COM10", "COM2", "com3", "COM7" } },
        { SetupRow::BaudRate,
            { "Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
                "115200", "128000", "256000" } },
        { SetupRow::DataBits, { "5", "6", "7", "8" } },
        { SetupRow::StopBits, { "1", "1.5", "2" } },
        { SetupRow::Parity, { "None", "Odd", "Even", "Mark", "Space" } },
        { SetupRow::FlowControl, { "Hardware", "Software", "None", "Custom" } },
    };
    for (const auto& [row, items] : expected)
        EXPECT_EQ(Items(dialog.Combo(row)), items) << static_cast<int>(row);
}

// Starts from the defaults, so each case spells out only what differs from them.
PortSettings Settings(const std::function<void(PortSettings&)>& change)
{
    PortSettings settings;
    change(settings);
    return settings;
}

TEST(SetupDialogOpening, SelectsTheCurrentSettings)
{
    struct Case {
        const char* name;
        PortSettings settings;
        // In row order; empty where nothing is selected.
        QStringList shown;
    };
    const Case cases[] {
        { "defaults", PortSettings {}, { "COM7", "115200", "8", "1", "None", "None" } },
        { "custom rate, unlisted port, 1.5 stop bits, hardware flow", Settings([](PortSettings& s) {
             // Not among kPorts, so no port is selected; the dialog does not add it to the list.
             s.portName = "COM9";
             // Takes precedence over baudRate, which is still 115200 here while the list shows
             // Custom.
             s.customBaudRate = true;
             s.dataBits = 7;
             s.stopBits = StopBits::OnePointFive;
             s.parity = Parity::Odd;
             ApplyFlowChoice(s.flow, FlowChoice::Hardware);
         }),
            { "", "Custom", "7", "1.5", "Odd", "Hardware" } },
        { "software flow", Settings([](PortSettings& s) {
             s.portName = "com3";
             s.baudRate = 110;
             s.dataBits = 5;
             s.stopBits = StopBits::Two;
             s.parity = Parity::Even;
             ApplyFlowChoice(s.flow, FlowChoice::Software);
         }),
            { "com3", "110", "5", "2", "Even", "Software" } },
        { "flow matching no choice", Settings([](PortSettings& s) {
             s.portName = "COM10";
             s.baudRate = 256000;
             s.dataBits = 6;
             s.parity = Parity::Mark;
             // A single RTS mode that none of the named choices uses is enough for the row to show
             // Custom.
             s.flow.rts = RtsControl::Toggle;
         }),
            { "COM10", "256000", "6", "1", "Mark", "Custom" } },
        { "names match with case, rate not offered", Settings([](PortSettings& s) {
             // Only the sorting ignores case: "com7" does not select the listed "COM7".
             s.portName = "com7";
             // A rate outside the list selects nothing. Custom stands for the customBaudRate flag,
             // not for any unlisted number.
             s.baudRate = 250000;
             s.parity = Parity::Space;
         }),
            { "", "", "8", "1", "Space", "None" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupDialog dialog(c.settings, kPorts);
        for (const RowLayout& row : kRows) {
            const QComboBox& combo = dialog.Combo(row.row);
            // The enum value serves as the index, so shown must follow the numbering of SetupRow,
            // from Port at 0 to FlowControl at 5.
            const QString& shown = c.shown[static_cast<int>(row.row)];
            EXPECT_EQ(combo.currentText(), shown) << row.comboName;
            if (shown.isEmpty()) {
                // Empty text alone could also come from a selected item without text; index -1
                // proves that nothing is selected.
                EXPECT_EQ(combo.currentIndex(), -1) << row.comboName;
            }
        }
    }
}

TEST(SetupDialogResult, OkGivesTheChosenRows)
{
    PortSettings current;
    // Neither parityCheck nor DTR has a row in the dialog. They are set here so that the
    // comparison with expected shows they survive.
    current.parityCheck = true;
    current.flow.dtr = DtrControl::On;
    SetupDialog dialog(current, kPorts);
    Choose(dialog, SetupRow::Port, "com3");
    Choose(dialog, SetupRow::BaudRate, "Custom");
    Choose(dialog, SetupRow::DataBits, "7");
    Choose(dialog, SetupRow::StopBits, "2");
    Choose(dialog, SetupRow::Parity, "Even");
    Choose(dialog, SetupRow::FlowControl, "Hardware");
    QTest::mouseClick(&dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    const SetupChoice choice = dialog.Choice();
    // The rate stays 115200, the one the dialog was opened with, because the Custom item carries
    // no number of its own.
    EXPECT_EQ(choice,
        (SetupChoice { .portName = "com3", .customBaudRate = true, .baudRate = 115200, .dataBits = 7,
            .stopBits = StopBits::Two, .parity = Parity::Even, .flow = FlowChoice::Hardware }));

    PortSettings expected = current;
    expected.portName = "com3";
    expected.customBaudRate = true;
    expected.dataBits = 7;
    expected.stopBits = StopBits::Two;
    expected.parity = Parity::Even;
    // Hardware flow turns on the RTS handshake and CTS together, and leaves DTR as it was.
    expected.flow.rts = RtsControl::Handshake;
    expected.flow.ctsFlow = true;
    EXPECT_EQ(ApplyRows(current, choice), expected);

    // And back from the custom rate to a standard one.
    Choose(dialog, SetupRow::BaudRate, "57600");
    // Applied to the settings that already hold the custom rate, so this checks that choosing a
    // listed rate clears the flag as well as setting the number.
    const PortSettings standard = ApplyRows(expected, dialog.Choice());
    EXPECT_FALSE(standard.customBaudRate);
    EXPECT_EQ(standard.baudRate, 57600);
}

// The port and the rate start without a selection because neither value is offered, and the data
// bits are cleared by hand. After OK the rate is still 250000 and the data bits are unchanged, but
// the port name becomes empty instead of staying COM9.
TEST(SetupDialogResult, RowsWithoutASelectionKeepWhatTheyHeldButThePortEmpties)
{
    PortSettings current;
    current.portName = "COM9";
    current.baudRate = 250000;
    SetupDialog dialog(current, kPorts);
    ASSERT_EQ(dialog.Combo(SetupRow::Port).currentIndex(), -1);
    ASSERT_EQ(dialog.Combo(SetupRow::BaudRate).currentIndex(), -1);
    Choose(dialog, SetupRow::DataBits, "");
    QTest::mouseClick(&dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    PortSettings expected = current;
    expected.portName = "";
    EXPECT_EQ(ApplyRows(current, dialog.Choice()), expected);
}

TEST(SetupDialogResult, FlowChoicesNeverTouchDtrOrDsrAndCustomKeepsTheFlow)
{
    PortSettings current;
    // A mixture that fits no named choice, with DTR and DSR both in use, so any change to them
    // would show.
    current.flow = FlowControl { .rts = RtsControl::Toggle, .dtr = DtrControl::Handshake, .ctsFlow = true,
        .dsrFlow = true, .xonXoffOut = true, .xonXoffIn = false };

    const std::pair<QString, FlowChoice> choices[] {
        { "Hardware", FlowChoice::Hardware },
        { "Software", FlowChoice::Software },
        { "None", FlowChoice::None },
        { "Custom", FlowChoice::Custom },
    };
    for (const auto& [text, flowChoice] : choices) {
        SCOPED_TRACE(text.toStdString());
        SetupDialog dialog(current, kPorts);
        // Custom is already selected here, so the last case leaves the list as it is and must
        // return the flow unchanged.
        EXPECT_EQ(dialog.Combo(SetupRow::FlowControl).currentText(), "Custom");
        Choose(dialog, SetupRow::FlowControl, text);
        QTest::mouseClick(&dialog.OkButton(), Qt::LeftButton);
        const FlowControl flow = ApplyRows(current, dialog.Choice()).flow;
        if (flowChoice == FlowChoice::Custom) {
            EXPECT_EQ(flow, current.flow);
        } else {
            // Reads the choice back from the merged flow. It must be recognised even with the DTR
            // handshake and DSR flow still on, so those two play no part in the match.
            EXPECT_EQ(FlowChoiceOf(flow), flowChoice);
            EXPECT_EQ(flow.dtr, DtrControl::Handshake);
            EXPECT_TRUE(flow.dsrFlow);
        }
    }
}

TEST(SetupDialogResult, CancelEscapeAndTheCloseBoxChangeNothing)
{
    const std::pair<const char*, std::function<void(SetupDialog&)>> enders[] {
        { "Cancel", [](SetupDialog& dialog) { QTest::mouseClick(&dialog.CancelButton(), Qt::LeftButton); } },
        { "Escape", [](SetupDialog& dialog) { QTest::keyClick(&dialog.Combo(SetupRow::Parity), Qt::Key_Escape); } },
        { "close box", [](SetupDialog& dialog) { dialog.close(); } },
    };
    for (const auto& [name, end] : enders) {
        SCOPED_TRACE(name);
        // Two rows are changed first, so the test shows that edits are dropped and not merely that
        // an untouched dialog returns nothing.
        const auto choice = AskAnd(PortSettings {}, [&](SetupDialog& dialog) {
            Choose(dialog, SetupRow::Port, "COM1");
            Choose(dialog, SetupRow::Parity, "Odd");
            end(dialog);
        });
        EXPECT_FALSE(choice.has_value());
    }
}

TEST(SetupDialogResult, EnterInAListPressesOk)
{
    const auto choice = AskAnd(PortSettings {}, [](SetupDialog& dialog) {
        QComboBox& parity = dialog.Combo(SetupRow::Parity);
        parity.setFocus();
        Choose(dialog, SetupRow::Parity, "Space");
        // With its list closed the combo box does not use Return, so the key reaches the dialog,
        // which clicks its default button, OK.
        QTest::keyClick(&parity, Qt::Key_Return);
    });
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->parity, Parity::Space);
    // The port row was not touched, so it returns the default port that was selected at the start.
    EXPECT_EQ(choice->portName, "COM7");
}

TEST(SetupDialogWindow, OpensCentredOnTheScreenNotOverItsParent)
{
    QWidget parent;
    // Small and in the top left corner, so a dialog centred over this parent would lie well away
    // from the middle of the screen.
    parent.setGeometry(QRect(QPoint(0, 0), QSize(300, 200)));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    SetupDialog dialog(PortSettings {}, kPorts, &parent);
    dialog.show();
    // The window frame is part of the measurement below and is reliable only once the window is
    // really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QPoint offset = dialog.frameGeometry().center() - dialog.screen()->availableGeometry().center();
    // The sum of the horizontal and vertical distance; 2 pixels leave room for rounding when odd
    // sizes are halved.
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
    EXPECT_EQ(dialog.size(), QSize(231, 216));
}

// Which rows differ between two settings.
std::vector<SetupRow> ChangedRows(const PortSettings& before, const PortSettings& after)
{
    // Filled in the order of the dialog's rows, so callers can compare it directly with an ordered
    // list.
    std::vector<SetupRow> changed;
    if (before.portName != after.portName)
        changed.push_back(SetupRow::Port);
    // One row stands for two fields, the number and the custom flag.
    if (before.baudRate != after.baudRate || before.customBaudRate != after.customBaudRate)
        changed.push_back(SetupRow::BaudRate);
    if (before.dataBits != after.dataBits)
        changed.push_back(SetupRow::DataBits);
    if (before.stopBits != after.stopBits)
        changed.push_back(SetupRow::StopBits);
    if (before.parity != after.parity)
        changed.push_back(SetupRow::Parity);
    if (before.flow != after.flow)
        changed.push_back(SetupRow::FlowControl);
    // No row covers parityCheck, so a difference here is a failure in every test that uses this
    // function.
    EXPECT_EQ(before.parityCheck, after.parityCheck);
    return changed;
}

TEST(SetupChoiceTest, RowsApplyInTheDialogsOrder)
{
    const PortSettings current;
    // Differs from the defaults in every row, since a row that matched them would be missing from
    // ChangedRows even though it was applied.
    const SetupChoice choice { .portName = "COM3", .customBaudRate = false, .baudRate = 9600, .dataBits = 7,
        .stopBits = StopBits::Two, .parity = Parity::Odd, .flow = FlowChoice::Software };

    using enum SetupRow;
    // In this table StopBits, Parity and FlowControl are rows: the enumerators of SetupRow hide
    // the types of the same names.
    const std::pair<SetupRow, std::vector<SetupRow>> cases[] {
        { Port, { Port } },
        { BaudRate, { Port, BaudRate } },
        { DataBits, { Port, BaudRate, DataBits } },
        { StopBits, { Port, BaudRate, DataBits, StopBits } },
        { Parity, { Port, BaudRate, DataBits, StopBits, Parity } },
        { FlowControl, { Port, BaudRate, DataBits, StopBits, Parity, FlowControl } },
    };
    for (const auto& [upTo, changed] : cases) {
        SCOPED_TRACE(static_cast<int>(upTo));
        // The row passed to ApplyRows is included: with DataBits the port, rate and data bits
        // change, and the stop bits and later rows do not.
        EXPECT_EQ(ChangedRows(current, ApplyRows(current, choice, upTo)), changed);

        PortSettings single = current;
        // ApplyRow, by contrast, applies this one row and none of those before it.
        ApplyRow(single, choice, upTo);
        EXPECT_EQ(ChangedRows(current, single), std::vector { upTo });
    }

    // Applying the rows one by one in the window's order gives the whole.
    PortSettings stepwise = current;
    for (SetupRow row : kSetupRowOrder)
        ApplyRow(stepwise, choice, row);
    EXPECT_EQ(stepwise, ApplyRows(current, choice));
}

// While the custom flag is set in a choice, its 300 is ignored and the stored 115200 stays. The
// same 300 without the flag is stored and becomes the effective rate.
TEST(SetupChoiceTest, TheCustomRateKeepsTheStandardRateForLater)
{
    PortSettings settings;
    ApplyRow(settings, SetupChoice { .portName = "COM7", .customBaudRate = true, .baudRate = 300 }, SetupRow::BaudRate);
    EXPECT_TRUE(settings.customBaudRate);
    EXPECT_EQ(settings.baudRate, 115200);
    // With the flag set the effective rate is the fixed custom one, whatever number baudRate
    // holds.
    EXPECT_EQ(settings.EffectiveBaudRate(), kCustomBaudRate);

    ApplyRow(settings, SetupChoice { .portName = "COM7", .customBaudRate = false, .baudRate = 300 }, SetupRow::BaudRate);
    EXPECT_FALSE(settings.customBaudRate);
    EXPECT_EQ(settings.EffectiveBaudRate(), 300);
}

// Turning settings into a choice and applying it again must be lossless, even for fields the
// choice cannot express in full, such as parityCheck or an unusual flow.
TEST(SetupChoiceTest, TheSettingsOwnChoiceChangesNothing)
{
    const PortSettings cases[] {
        PortSettings {},
        Settings([](PortSettings& s) {
            s.customBaudRate = true;
            // Hidden behind the custom flag, yet it must come back as 19200.
            s.baudRate = 19200;
            s.stopBits = StopBits::OnePointFive;
            s.parity = Parity::Mark;
            s.parityCheck = true;
        }),
        Settings([](PortSettings& s) {
            s.portName = "";
            // Only one of the two XON/XOFF directions is on, next to DSR flow; such a mixture has
            // to pass through the choice unchanged.
            s.flow = FlowControl { .rts = RtsControl::On, .dtr = DtrControl::On, .ctsFlow = false, .dsrFlow = true,
                .xonXoffOut = false, .xonXoffIn = true };
        }),
    };
    for (const PortSettings& settings : cases)
        EXPECT_EQ(ApplyRows(settings, ChoiceOf(settings)), settings);
}

}
