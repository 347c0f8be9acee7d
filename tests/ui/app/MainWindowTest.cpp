/*
 * Tests the main window TForm1 together with its real dialogs, the regional settings and the
 * remarks window TForm2. Fakes for the dialogs and the clock stand behind the form: a test sets
 * the answers beforehand, feeds packets or clicks buttons, and reads back the log, the series, the
 * fields, the graph ranges and the recorded questions and errors. Packets enter either through
 * comdatapacket1Packet, which lets a failure out to the caller, or through HandleReceivedChunk,
 * which turns it into an error box and a status text. The tests for the real message boxes answer
 * them from a timer, because the calls block until the box is closed.
 */
#include "core/base/Conversions.h"
#include "ui/app/Led.h"
#include "ui/app/LogView.h"
#include "ui/app/MainWindow.h"
#include "ui/app/NumericEdit.h"
#include "ui/app/RegionalSettings.h"
#include "ui/graph/ChartWidget.h"
#include "support/Fakes.h"
#include "support/FakeWindowDialogs.h"
#include "support/SeparatorGuard.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Gives a test its own form. The form gets pointers to the dialogs and the clock, so both are
// declared before it and destroyed after it.
class MainWindowTest : public ::testing::Test {
protected:
    FakeWindowDialogs dialogs;
    FixedClock clock;
    app::TForm1 form { &dialogs, &clock };

    // Finds a control by object name and tries the widget classes in turn until a cast succeeds.
    // Push buttons and check boxes both go through QAbstractButton.
    QString TextOf(const char* name)
    {
        QWidget* widget = form.findChild<QWidget*>(QString::fromLatin1(name));
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return button->text();
        if (auto* label = qobject_cast<QLabel*>(widget))
            return label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            return edit->text();
        if (auto* numeric = qobject_cast<app::NumericEdit*>(widget))
            return numeric->Text();
        if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
            return memo->toPlainText();
        // The log view's text comes from the form's log, whose bytes are Latin-1.
        if (qobject_cast<app::LogView*>(widget))
            return QString::fromLatin1(form.Log().Text());
        // Reached for an unknown name too, since casting a null widget gives null. The marker
        // differs from an empty text, so a missing control cannot pass for an empty field.
        return QStringLiteral("<no text>");
    }
};

TEST_F(MainWindowTest, ControlsStandWhereTheLayoutPutsThem)
{
    struct Control {
        // A null text means that the text is not checked, while "" demands an empty one.
        const char* name;
        QRect geometry;
        const char* text;
        bool bold;
    };
    const Control controls[] = {
        { "comled", { 6, 3, 25, 25 }, nullptr, false },
        { "Button1", { 36, 3, 120, 25 }, "Com opsætning", true },
        { "opencomport1", { 162, 3, 120, 25 }, "Åben eller luk Com", true },
        { "maxreadingedit", { 306, 6, 43, 21 }, "", false },
        { "Label2", { 354, 8, 72, 13 }, "Max. værdi  ", true },
        { "minreadingedit", { 426, 6, 43, 21 }, "", false },
        { "Label5", { 476, 8, 65, 13 }, "Min. værdi ", true },
        { "autoscale1", { 591, 9, 109, 17 }, "Auto skalering", true },
        { "manualscale1", { 768, 2, 61, 21 }, "300", false },
        { "manualscale2", { 768, 24, 61, 21 }, "100", false },
        { "Label4", { 834, 17, 137, 13 }, "Vælg skalering manuelt ", true },
        { "Label3", { 9, 39, 135, 13 }, "Værdier, tidspunkt, nummer :", false },
        { "memo1", { 6, 57, 196, 524 }, "", false },
        { "curve2", { 207, 40, 796, 581 }, nullptr, false },
        { "savedatabutton", { 10, 620, 99, 25 }, "Gem data", true },
        { "loaddatabutton", { 117, 620, 99, 25 }, "Hent data", true },
        { "autorefresh", { 251, 623, 133, 17 }, "Auto opdater graf", true },
        { "refreshbutton", { 385, 620, 108, 25 }, "Opdater graf", true },
        { "toleranceedit", { 568, 620, 49, 21 }, "2", false },
        { "Label1", { 620, 624, 62, 13 }, "Tolerance ", true },
        { "printbutton", { 744, 620, 108, 25 }, "Udskriv graf", true },
        { "memo2", { 782, 611, 88, 46 }, "", false },
        { "cleargraph", { 860, 620, 127, 25 }, "Slet graf og data", true },
    };
    for (const auto& control : controls) {
        SCOPED_TRACE(control.name);
        QWidget* widget = form.findChild<QWidget*>(QString::fromLatin1(control.name));
        // Stops the test at a missing control, as the checks below use the pointer. The trace
        // above adds its name to the message.
        ASSERT_NE(widget, nullptr);
        // Geometry is relative to the parent, so the table's coordinates hold only for direct
        // children of the form.
        EXPECT_EQ(widget->parentWidget(), &form);
        if (qobject_cast<QLabel*>(widget)) {
            // A label may grow to its text, never shrink or move.
            EXPECT_EQ(widget->pos(), control.geometry.topLeft());
            EXPECT_GE(widget->width(), control.geometry.width());
            EXPECT_EQ(widget->height(), control.geometry.height());
        } else {
            EXPECT_EQ(widget->geometry(), control.geometry);
        }
        if (control.text) {
            EXPECT_EQ(TextOf(control.name), QString::fromUtf8(control.text));
        }
        EXPECT_EQ(widget->font().bold(), control.bold);
        EXPECT_EQ(widget->font().pointSize(), 8);
    }
    EXPECT_EQ(form.windowTitle(), "Ostrel Vibrations");
    EXPECT_EQ(form.size(), QSize(1023, 700)); // no window manager frame offscreen
    EXPECT_FALSE(form.autoscale1->isChecked());
    EXPECT_TRUE(form.autorefresh->isChecked());
    EXPECT_FALSE(form.comled->IsOn());
    // The form has not been shown, so isVisible() would be false for its other children as well.
    // isHidden() tells whether this one was hidden itself.
    EXPECT_TRUE(form.memo2->isHidden());
    EXPECT_EQ(form.manualscale1->Value(), 300);
    EXPECT_EQ(form.manualscale2->Value(), 100);
    EXPECT_EQ(form.toleranceedit->Value(), 2);
    EXPECT_EQ(form.curve2->Range(model::Scale::Scale1X).low, 0);
    EXPECT_EQ(form.curve2->Range(model::Scale::Scale1Y).high, 1);
}

TEST_F(MainWindowTest, TabGoesThroughTheControlsInOrder)
{
    form.show();
    // Tab moves the focus only in an active window, so the test waits for activation before it
    // starts.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Button1->setFocus();
    std::vector<std::string> visited;
    for (int i = 0; i < 15; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // A numeric field's editor stands for the field.
        while (focused->parentWidget() != &form)
            focused = focused->parentWidget();
        visited.push_back(focused->objectName().toStdString());
        // The key goes to the widget that really has the focus, which for a numeric field is its
        // inner editor and not the field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The order differs from the places on the screen. memo1 is in it, so the log view passes Tab
    // on. The fifteenth press leaves toleranceedit, and where it leads is not checked.
    const std::vector<std::string> expected { "Button1", "opencomport1", "refreshbutton", "autorefresh", "memo1",
        "maxreadingedit", "cleargraph", "savedatabutton", "loaddatabutton", "autoscale1", "manualscale1", "printbutton",
        "minreadingedit", "manualscale2", "toleranceedit" };
    EXPECT_EQ(visited, expected);
}

TEST_F(MainWindowTest, PacketUpdatesLogSeriesFieldsAndGraph)
{
    // The tolerance is typed with a comma and the series is written with one, so the separator is
    // fixed here whatever the locale of the machine.
    SeparatorGuard comma(',');
    form.toleranceedit->SetText(QStringLiteral("2,5"));
    form.comdatapacket1Packet("012Y345");
    // The log keeps the readings as received, 12 and 345, followed by the fake clock's time and
    // the reading's number.
    EXPECT_EQ(form.Log().Text(), "12  345    14: 5: 9   1\r\n");
    EXPECT_EQ(form.Series().Count(), 2u);
    // The series is narrowed by the tolerance of 2,5 at both ends: 12 + 2,5 = 14,5 and 345 - 2,5 =
    // 342,5. The maximum and minimum fields below show the values without it.
    EXPECT_EQ(form.Series().Line(0), "14,5");
    EXPECT_EQ(form.Series().Line(1), "342,5");
    EXPECT_EQ(TextOf("maxreadingedit"), "345");
    EXPECT_EQ(TextOf("minreadingedit"), "12");
    EXPECT_EQ(form.curve2->Range(model::Scale::Scale1X).high, 2);
    // With automatic scaling off, the Y range comes from the manual fields, 300 and 100, although
    // the reading of 345 lies above it.
    EXPECT_EQ(form.curve2->Range(model::Scale::Scale1Y).high, 300);
    EXPECT_EQ(form.curve2->Range(model::Scale::Scale1Y).low, 100);

    // Automatic redraw off: nothing redrawn, everything else goes on.
    form.autorefresh->setChecked(false);
    form.comdatapacket1Packet("010Y400");
    // The series has grown, but the graph keeps the range from its last redraw.
    EXPECT_EQ(form.curve2->Range(model::Scale::Scale1X).high, 2);
    EXPECT_EQ(TextOf("maxreadingedit"), "400");
    EXPECT_EQ(form.State().maxreading, 400);

    // What the user types into the log is part of it.
    form.memo1->SetCursorPosition(form.Log().Text().size());
    QTest::keyClicks(form.memo1, QStringLiteral("typed æ"));
    EXPECT_EQ(form.Log().Count(), 3u);
    EXPECT_EQ(form.Log().Line(2), "typed \xE6");
}

TEST_F(MainWindowTest, RejectedPacketPropagatesAndChangesNothing)
{
    // The packet handler throws for "0A2" and shows nothing itself, which is why dialogs.errors
    // stays empty. The log and the fields are also untouched, so the bad value is found before
    // anything is stored.
    EXPECT_EQ(FailureMessage([&] { form.comdatapacket1Packet("0A2Y345"); }), "'0A2' is not a valid floating point value");
    EXPECT_EQ(form.Log().Count(), 0u);
    EXPECT_EQ(TextOf("maxreadingedit"), "");
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(MainWindowTest, ButtonsRunTheirHandlers)
{
    TempDir folder;
    form.autorefresh->setChecked(false);
    form.comdatapacket1Packet("012Y345");

    // The name is given without an extension, and the file is written as "maaling.vib".
    dialogs.saveName = folder.File("maaling");
    QTest::mouseClick(form.savedatabutton, Qt::LeftButton);
    EXPECT_EQ(ReadBytes(folder.File("maaling.vib")), "12  345    14: 5: 9   1\r\n");

    // A refusal leaves the log as it was. The fake records the question as caption, colon and
    // text.
    dialogs.confirmAnswer = false;
    QTest::mouseClick(form.cleargraph, Qt::LeftButton);
    EXPECT_EQ(dialogs.questions, std::vector<std::string> { "Ostrel: Vil du slette data ?" });
    EXPECT_EQ(form.Log().Count(), 1u);
    dialogs.confirmAnswer = true;
    QTest::mouseClick(form.cleargraph, Qt::LeftButton);
    EXPECT_EQ(form.Log().Count(), 0u);
    // After clearing, the fields hold a single space, while in a new form they are empty.
    EXPECT_EQ(TextOf("maxreadingedit"), " ");
    EXPECT_EQ(TextOf("minreadingedit"), " ");

    form.autoscale1->setChecked(true);
    dialogs.openName = folder.File("maaling.vib");
    QTest::mouseClick(form.loaddatabutton, Qt::LeftButton);
    EXPECT_EQ(form.Log().Count(), 1u);
    // After loading, the fields show the readings narrowed by the default tolerance of 2: 345 - 2
    // = 343 and 12 + 2 = 14. When the packet itself came in they would show 345 and 12.
    EXPECT_EQ(TextOf("maxreadingedit"), "343");
    EXPECT_EQ(TextOf("minreadingedit"), "14");
    // Automatic scaling puts the upper end 50 above the maximum: 343 + 50 = 393.
    EXPECT_EQ(form.curve2->Range(model::Scale::Scale1Y).high, 393);

    form.autoscale1->setChecked(false);
    // With automatic scaling off again, the redraw goes back to the manual upper limit of 300.
    QTest::mouseClick(form.refreshbutton, Qt::LeftButton);
    EXPECT_EQ(form.curve2->Range(model::Scale::Scale1X).high, 3);
    EXPECT_EQ(form.curve2->Range(model::Scale::Scale1Y).high, 300);
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(MainWindowTest, FailuresReachTheFailureBoxAndTheProgramGoesOn)
{
    TempDir folder;
    const std::string missing = folder.File("missing.vib");
    dialogs.openName = missing;
    QTest::mouseClick(form.loaddatabutton, Qt::LeftButton);
    // The folder does not exist, so creating the file fails. The message names the file with the
    // extension already added.
    dialogs.saveName = folder.File("no/such/folder/x");
    QTest::mouseClick(form.savedatabutton, Qt::LeftButton);
    const std::vector<std::string> expected {
        "Cannot open file " + missing + ".",
        "Cannot create file " + folder.File("no/such/folder/x.vib") + ".",
    };
    // Neither failure leaves its click handler as an exception. Both are recorded in the order of
    // the clicks, and the packet below is still taken.
    EXPECT_EQ(dialogs.errors, expected);
    form.comdatapacket1Packet("012Y345");
    EXPECT_EQ(form.Log().Count(), 1u);
}

TEST_F(MainWindowTest, PrintingWithoutADefaultPrinterSaysSo)
{
    dialogs.hasDefaultPrinter = false;
    dialogs.remark = QStringLiteral("Maskine 4");
    QTest::mouseClick(form.printbutton, Qt::LeftButton);
    // The user was asked for a remark, but the printer dialog was not reached: the missing default
    // printer ended the job with an error.
    EXPECT_EQ(dialogs.remarksAsked, 1);
    EXPECT_EQ(dialogs.printersChosen, 0);
    EXPECT_EQ(dialogs.errors, std::vector<std::string> { "There is no default printer currently selected." });
}

TEST_F(MainWindowTest, CancelledPrinterDialogPrintsNothingAndKeepsTheRemark)
{
    dialogs.remark = QStringLiteral("Maskine 4");
    QTest::mouseClick(form.printbutton, Qt::LeftButton);
    EXPECT_EQ(dialogs.printersChosen, 1);
    EXPECT_TRUE(dialogs.errors.empty());
    // Without a remark the second attempt must not overwrite the one from the first, so Form2
    // still holds "Maskine 4".
    dialogs.remark.reset();
    QTest::mouseClick(form.printbutton, Qt::LeftButton);
    EXPECT_EQ(form.Form2().RemarkText(), "Maskine 4");
}

TEST(FailureBox, ShowsCaptionIconAndMessageWithFullStop)
{
    app::QtWindowDialogs dialogs(nullptr);
    QString caption, text;
    // Starts with another value than the expected one, so the check at the end proves that the
    // timer's code really ran.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // ShowError blocks in the box's own event loop. The timer is started beforehand and fires
    // inside that loop, where the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Copied out while the box is open, because the checks come after ShowError has returned.
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        // Closes the box. Without this ShowError would not return and the test would hang.
        box->accept();
    });
    dialogs.ShowError(QStringLiteral("Stream write error"));
    EXPECT_EQ(caption, "Ostrel Vibrations");
    // The caller passes the message without a full stop, and the box adds it.
    EXPECT_EQ(text, "Stream write error.");
    EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST(ConfirmationBox, AsksWithYesAsDefaultAndNoIcon)
{
    app::QtWindowDialogs dialogs(nullptr);
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QAbstractButton* defaultButton = nullptr;
    QMessageBox* seen = nullptr;
    // Answers the box from within Confirm's modal loop. The checks on the buttons stand in here
    // because they need the box itself, while the caption, text and icon are copied for later.
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(seen, nullptr);
        caption = seen->windowTitle();
        text = seen->text();
        icon = seen->icon();
        defaultButton = seen->defaultButton();
        EXPECT_EQ(defaultButton, seen->button(QMessageBox::Yes));
        // Clicks No although Yes is the default, so that a false result can only come from the
        // button pressed.
        seen->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(dialogs.Confirm("Vil du slette data ?", "Ostrel"));
    EXPECT_EQ(caption, "Ostrel");
    EXPECT_EQ(text, "Vil du slette data ?");
    EXPECT_EQ(icon, QMessageBox::NoIcon);
}

TEST(RegionalSettings, FollowsTheLocaleAndItsChanges)
{
    // A default-constructed QLocale is a copy of the current default, kept so that it can be put
    // back at the end.
    const QLocale previous;
    // Set before the settings object is made, so the comma shows that constructing it already
    // applies the locale.
    QLocale::setDefault(QLocale(QLocale::Danish, QLocale::Denmark));
    app::RegionalSettings settings;
    EXPECT_EQ(base::DecimalSeparator(), ',');
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QEvent change(QEvent::LocaleChange);
    // Handled before sendEvent returns, so the point is in force on the next line. The event goes
    // to the application object, where the settings have to be listening.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    EXPECT_EQ(base::DecimalSeparator(), '.');
    // The default locale and the decimal separator are shared by the whole process, so both are
    // restored for the tests that follow.
    QLocale::setDefault(previous);
    app::RegionalSettings::Apply();
}

TEST(RemarksDialog, LayoutAndKeys)
{
    printing::TForm2 form;
    EXPECT_EQ(form.objectName(), "Form2");
    EXPECT_EQ(form.windowTitle(), "Udskriv ");
    EXPECT_EQ(form.size(), QSize(416, 141));
    // An ordinary sizeable window with minimise, maximise and close.
    EXPECT_EQ(form.windowType(), Qt::Window);
    for (Qt::WindowType hint : { Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
             Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint })
        EXPECT_TRUE(form.windowFlags().testFlag(hint)) << hint;
    // The opening size is not a fixed one: the window can be made narrower and taller than that.
    EXPECT_LT(form.minimumWidth(), 416);
    EXPECT_GT(form.maximumHeight(), 141);
    EXPECT_EQ(form.print_text->geometry(), QRect(12, 33, 376, 21));
    EXPECT_EQ(form.ok_knap->geometry(), QRect(165, 63, 75, 25));
    EXPECT_TRUE(form.ok_knap->font().bold());
    EXPECT_EQ(form.Label1->text(), QString::fromUtf8("Bemærkninger til målingen : "));

    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The remark can be typed at once, without a click into the field.
    EXPECT_EQ(QApplication::focusWidget(), form.print_text);
    QTest::keyClicks(form.print_text, "Lejer 2");
    // Neither Return nor Escape closes the window; clicking the button does.
    QTest::keyClick(form.print_text, Qt::Key_Return);
    QTest::keyClick(form.print_text, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(form.ok_knap, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    // The text is still there after the window has closed, so the caller can read it then.
    EXPECT_EQ(form.RemarkText(), "Lejer 2");
}

// An exception of a type nobody expected, met while packets are handled,
// never reaches Qt's event loop: it is shown like a rejected packet, and the
// window goes on taking readings.
TEST(WindowFailures, AnUnexpectedExceptionInThePacketPathIsShownAndTheWindowGoesOn)
{
    struct Case {
        const char* name;
        // Handed to the fake clock, which throws from it while the form is handling the packet.
        std::function<void()> fail;
        const char* box;
        const char* status;
    };
    const Case cases[] = {
        { "a standard exception", [] { throw std::runtime_error("clock broke"); }, "clock broke.",
            "Afviste pakker: 1, senest: clock broke" },
        { "no known type", [] { throw 42; }, "Unknown failure.", "Afviste pakker: 1, senest: Unknown failure" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, as both the list of errors and the count of rejected packets have to
        // start from nothing.
        FakeWindowDialogs dialogs;
        BreakingClock clock;
        app::TForm1 form(&dialogs, &clock);
        form.autorefresh->setChecked(false);
        clock.fail = c.fail;
        // A chunk as it is received: X opens the packet and the comma closes it around "012Y345".
        // The call returns normally although the clock throws.
        form.HandleReceivedChunk("X012Y345,");
        EXPECT_EQ(dialogs.errors, std::vector<std::string> { c.box });
        // The status line counts the rejected packet and quotes the message without the full stop
        // that the box has.
        EXPECT_EQ(form.statuslabel->text().toStdString(), c.status);

        // Empties the function, so the clock gives the time again and the next packet can go
        // through.
        clock.fail = nullptr;
        form.HandleReceivedChunk("X011Y300,");
        // One line in the log is the second packet's, so the failed one left nothing behind.
        ASSERT_EQ(form.Log().Count(), 1u);
        // rfind with position 0 looks at the start of the line only, which makes this a test for a
        // prefix. The time and number that follow are not compared.
        EXPECT_EQ(form.Log().Line(0).rfind("11  300", 0), 0u) << form.Log().Line(0);
    }
}

}
