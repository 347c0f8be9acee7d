// The window with its real dialogs: the file dialogs, the failure box, the
// remarks dialog and the printer dialog are found on screen as the modal
// window of the moment, typed into and accepted or cancelled, as a user
// does.
#include "ui/app/MainWindow.h"
#include "ui/printing/RemarksDialog.h"
#include "support/Fakes.h"
#include "support/RealComponent.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Answers the modal windows that come up, one step each, in order. A step
// is given the window and may fail the test; a window of the wrong kind
// fails it and is closed.
class ModalScript {
public:
    using Step = std::function<void(QWidget&)>;

    ModalScript()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    ~ModalScript() { EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " modal window(s) never came"; }

    void Then(Step step) { m_steps.push_back(std::move(step)); }

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_last)
            return;
        m_last = modal;
        if (m_steps.empty()) {
            ADD_FAILURE() << "an unexpected modal window: " << modal->metaObject()->className() << " \""
                          << modal->windowTitle().toStdString() << "\"";
            modal->close();
            return;
        }
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        step(*modal);
    }

    QTimer m_timer;
    std::deque<Step> m_steps;
    QPointer<QWidget> m_last;
};

QFileDialog* AsFileDialog(QWidget& modal)
{
    auto* dialog = qobject_cast<QFileDialog*>(&modal);
    if (!dialog) {
        ADD_FAILURE() << "expected a file dialog, got " << modal.metaObject()->className();
        modal.close();
    }
    return dialog;
}

QLineEdit* FileNameEdit(QFileDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Waits until the dialog has listed its folder's files.
void WaitUntilListed(QFileDialog& dialog)
{
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!model) {
        ADD_FAILURE() << "the file dialog has no file list";
        return;
    }
    bool loaded = false;
    const QString folder = dialog.directory().absolutePath();
    auto connection = QObject::connect(model, &QFileSystemModel::directoryLoaded, [&](const QString& path) {
        loaded = loaded || path == folder;
    });
    for (int waited = 0; waited < 5000 && !loaded && model->rowCount(model->index(folder)) == 0; waited += 20)
        QTest::qWait(20);
    QObject::disconnect(connection);
    QTest::qWait(50);
}

// What a file dialog showed when it came up.
struct FileDialogSeen {
    QStringList filterEntries;
    QStringList nameFilters;
    QString proposedName;
    QString folder;
    QFileDialog::AcceptMode mode { QFileDialog::AcceptOpen };
};

// How a file dialog is answered: the folder of a full name chosen, the
// file's name typed and the dialog's Save or Open button, that button on what the dialog proposes, or Cancel.
enum class Answer {
    TypeAndAccept,
    Accept,
    Cancel,
};

// Notes what the dialog shows, then answers it.
ModalScript::Step FileDialogStep(FileDialogSeen& seen, Answer answer, QString name = {})
{
    return [&seen, answer, name](QWidget& modal) {
        QFileDialog* dialog = AsFileDialog(modal);
        if (!dialog)
            return;
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < types->count(); ++i)
                seen.filterEntries << types->itemText(i);
        seen.nameFilters = dialog->nameFilters();
        seen.mode = dialog->acceptMode();
        seen.folder = dialog->directory().absolutePath();
        QLineEdit* edit = FileNameEdit(*dialog);
        if (!edit) {
            ADD_FAILURE() << "the file dialog has no name field";
            dialog->reject();
            return;
        }
        seen.proposedName = edit->text();
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!buttons) {
            ADD_FAILURE() << "the file dialog has no buttons";
            dialog->reject();
            return;
        }
        QPushButton* accept = buttons->button(seen.mode == QFileDialog::AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open);
        switch (answer) {
        case Answer::TypeAndAccept:
            // The folder chosen in the dialog, the file's name typed once the
            // dialog has listed the folder (listing it selects the name it
            // proposes, over whatever was typed).
            dialog->setDirectory(QFileInfo(name).absolutePath());
            WaitUntilListed(*dialog);
            edit->selectAll();
            QTest::keyClicks(edit, QFileInfo(name).fileName());
            EXPECT_EQ(edit->text(), QFileInfo(name).fileName());
            [[fallthrough]];
        case Answer::Accept:
            // The dialog looks the typed folder up in the background.
            for (int waited = 0; waited < 5000 && accept && !accept->isEnabled(); waited += 20)
                QTest::qWait(20);
            EXPECT_TRUE(accept && accept->isEnabled()) << "no enabled accept button for '" << edit->text().toStdString() << "'";
            // Pressed as a click of its own: the name completer's list may
            // be open over the dialog and would take a mouse click.
            if (accept)
                accept->click();
            break;
        case Answer::Cancel:
            buttons->button(QDialogButtonBox::Cancel)->click();
            break;
        }
        for (int waited = 0; waited < 5000 && dialog->isVisible(); waited += 20)
            QTest::qWait(20);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the file dialog stayed open with '" << edit->text().toStdString() << "' in "
                          << dialog->directory().absolutePath().toStdString();
            dialog->reject();
        }
    };
}

ModalScript::Step FailureBoxStep(QString& text)
{
    return [&text](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        if (!box) {
            ADD_FAILURE() << "expected the failure box, got " << modal.metaObject()->className();
            modal.close();
            return;
        }
        EXPECT_EQ(box->windowTitle(), "Ostrel Vibrations");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        text = box->text();
        box->accept();
    };
}

class RealDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    FixedClock clock;
    app::TForm1 form { nullptr, &clock };
    TempDir folder;
    const std::filesystem::path workingDirectory { std::filesystem::current_path() };
};

TEST_F(RealDialogs, SaveDialogShowsItsFilterByNameRemembersTheNameAndKeepsTheWorkingDirectory)
{
    form.comdatapacket1Packet("123Y456");
    const QString typed = QString::fromStdString(folder.File("maaling"));

    FileDialogSeen first, second, cancelled;
    {
        ModalScript script;
        script.Then(FileDialogStep(first, Answer::TypeAndAccept, typed));
        QTest::mouseClick(form.savedatabutton, Qt::LeftButton);
    }
    EXPECT_EQ(first.mode, QFileDialog::AcceptSave);
    EXPECT_EQ(first.filterEntries, QStringList { QStringLiteral("Vibration filer") });
    EXPECT_EQ(first.nameFilters, QStringList { QStringLiteral("Vibration filer (*.vib)") });
    EXPECT_EQ(ReadBytes(folder.File("maaling.vib")), form.Log().Text());
    EXPECT_EQ(std::filesystem::current_path(), workingDirectory);

    // The name chosen last is proposed, in its folder; Save takes it again
    // and replaces the file without a question.
    form.comdatapacket1Packet("121Y460");
    {
        ModalScript script;
        script.Then(FileDialogStep(second, Answer::Accept));
        QTest::mouseClick(form.savedatabutton, Qt::LeftButton);
    }
    EXPECT_EQ(second.proposedName, "maaling");
    EXPECT_EQ(second.folder, QString::fromStdString(folder.Path().string()));
    EXPECT_EQ(ReadBytes(folder.File("maaling.vib")), form.Log().Text());
    EXPECT_FALSE(std::filesystem::exists(folder.File("maaling.vib.vib")));
    EXPECT_EQ(std::filesystem::current_path(), workingDirectory);

    // Cancel writes nothing.
    const std::string saved = ReadBytes(folder.File("maaling.vib"));
    form.comdatapacket1Packet("122Y470");
    {
        ModalScript script;
        script.Then(FileDialogStep(cancelled, Answer::Cancel));
        QTest::mouseClick(form.savedatabutton, Qt::LeftButton);
    }
    EXPECT_EQ(ReadBytes(folder.File("maaling.vib")), saved);
    EXPECT_NE(saved, form.Log().Text());
}

TEST_F(RealDialogs, OpenDialogReturnsATypedMissingNameAndRemembersTheNameChosenLast)
{
    const std::string file = folder.File("optaget.vib");
    WriteBytes(file, "123  456    14: 7: 9   1\r\n121  460    14: 7: 10   2\r\n");
    WriteBytes(folder.File("andet.txt"), "not a measurement\r\n");

    FileDialogSeen first, second;
    {
        ModalScript script;
        script.Then(FileDialogStep(first, Answer::TypeAndAccept, QString::fromStdString(file)));
        QTest::mouseClick(form.loaddatabutton, Qt::LeftButton);
    }
    EXPECT_EQ(first.mode, QFileDialog::AcceptOpen);
    EXPECT_EQ(first.filterEntries, QStringList { QStringLiteral("Vibration filer") });
    EXPECT_EQ(first.nameFilters, QStringList { QStringLiteral("Vibration filer (*.vib)") });
    EXPECT_EQ(form.Log().Count(), 2u);
    EXPECT_EQ(form.maxreadingedit->text(), "458");
    EXPECT_EQ(std::filesystem::current_path(), workingDirectory);

    // A typed name of a file that does not exist comes back from the dialog:
    // the handler tells it cannot open it, with the log emptied.
    const std::string missing = folder.File("mangler.vib");
    QString failure;
    {
        ModalScript script;
        script.Then(FileDialogStep(second, Answer::TypeAndAccept, QString::fromStdString(missing)));
        script.Then(FailureBoxStep(failure));
        QTest::mouseClick(form.loaddatabutton, Qt::LeftButton);
    }
    EXPECT_EQ(second.proposedName, "optaget.vib");
    EXPECT_EQ(second.folder, QString::fromStdString(folder.Path().string()));
    EXPECT_EQ(failure.toStdString(), "Cannot open file " + missing + ".");
    EXPECT_EQ(form.Log().Count(), 0u);
    EXPECT_EQ(std::filesystem::current_path(), workingDirectory);
}

TEST_F(RealDialogs, PrintingAsksForTheRemarkThenThePrinter)
{
    form.comdatapacket1Packet("120Y250");
    const bool hasPrinter = !QPrinterInfo::defaultPrinter().isNull();

    // The remark typed and OK clicked; then Cancel in the printer dialog (or,
    // with no printer, the failure box).
    QStringList printers;
    bool offersToFile = true, offersPageRange = true, offersSelection = true;
    QString failure;
    {
        ModalScript script;
        script.Then([](QWidget& modal) {
            auto* remarks = qobject_cast<printing::TForm2*>(&modal);
            ASSERT_NE(remarks, nullptr) << modal.metaObject()->className();
            EXPECT_EQ(QApplication::focusWidget(), remarks->print_text);
            QTest::keyClicks(remarks->print_text, "Lejer 7");
            QTest::keyClick(remarks->print_text, Qt::Key_Return);
            EXPECT_TRUE(remarks->isVisible()) << "Enter leaves the remarks dialog open";
            QTest::mouseClick(remarks->ok_knap, Qt::LeftButton);
        });
        if (hasPrinter) {
            script.Then([&](QWidget& modal) {
                auto* dialog = qobject_cast<QPrintDialog*>(&modal);
                ASSERT_NE(dialog, nullptr) << modal.metaObject()->className();
                offersToFile = dialog->testOption(QAbstractPrintDialog::PrintToFile);
                offersPageRange = dialog->testOption(QAbstractPrintDialog::PrintPageRange);
                offersSelection = dialog->testOption(QAbstractPrintDialog::PrintSelection);
                if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("printers")))
                    for (int i = 0; i < combo->count(); ++i)
                        printers << combo->itemText(i);
                dialog->reject();
            });
        } else {
            script.Then(FailureBoxStep(failure));
        }
        QTest::mouseClick(form.printbutton, Qt::LeftButton);
    }
    EXPECT_EQ(form.Form2().RemarkText(), "Lejer 7");
    if (!hasPrinter) {
        // Told on screen; the printer dialog's half needs a printer.
        EXPECT_EQ(failure, "There is no default printer currently selected.");
        OSTREL_NEEDS_REAL_COMPONENT(
            "no default printer, so the printer dialog was not checked (tools/setup-test-printer, run as root, sets one up)");
    }
    EXPECT_FALSE(offersToFile);
    EXPECT_FALSE(offersPageRange);
    EXPECT_FALSE(offersSelection);
    EXPECT_TRUE(printers.contains(QPrinterInfo::defaultPrinter().printerName())) << printers.join(", ").toStdString();

    // The next print proposes the remark; the close box ends the remarks
    // dialog like OK, and the printer dialog still follows.
    QString proposed;
    bool printerDialogShown = false;
    {
        ModalScript script;
        script.Then([&](QWidget& modal) {
            auto* remarks = qobject_cast<printing::TForm2*>(&modal);
            ASSERT_NE(remarks, nullptr) << modal.metaObject()->className();
            proposed = remarks->print_text->text();
            remarks->close();
        });
        script.Then([&](QWidget& modal) {
            auto* dialog = qobject_cast<QPrintDialog*>(&modal);
            ASSERT_NE(dialog, nullptr) << modal.metaObject()->className();
            printerDialogShown = true;
            dialog->reject();
        });
        QTest::mouseClick(form.printbutton, Qt::LeftButton);
    }
    EXPECT_EQ(proposed, "Lejer 7");
    EXPECT_TRUE(printerDialogShown);
}

}
