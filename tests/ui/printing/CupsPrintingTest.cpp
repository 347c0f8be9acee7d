/*
 * Presses the main window's print button and checks what comes of it with the real printing
 * system: a PDF of chart and remark when a default printer exists, an error message when none
 * does. Both tests hand the window a set of dialogs that picks the default printer, fills in the
 * remark and records errors. The first then waits for the finished PDF to turn up in the user's
 * PDF folder. The second starts this same program again as a child process with a changed
 * environment, and the child runs the checks.
 */
#include "ui/app/MainWindow.h"
#include "ui/printing/RemarksDialog.h"
#include "support/Fakes.h"
#include "support/FakeWindowDialogs.h"
#include "support/PrintedPage.h"
#include "support/RealComponent.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPrinterInfo>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <pwd.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Typed into the remark form by AskRemarks and later looked for on the printed page, so both
// places must use this one constant.
const QString kRemark = QStringLiteral("MMMM Lejer 2");

// The printer dialog answered with the system's default printer; the rest of
// the printing runs for real through the printing system.
class DefaultPrinterDialogs final : public app::WindowDialogs {
public:
    bool Confirm(std::string_view, std::string_view) override { return true; }
    std::optional<std::string> SaveFileName(std::string_view) override { return std::nullopt; }
    std::optional<std::string> OpenFileName(std::string_view) override { return std::nullopt; }
    // Errors are collected instead of shown, in the wording ErrorBoxText gives them, so the tests
    // compare the box's text and not the raw message.
    void ShowError(const QString& message) override { errors.push_back(app::ErrorBoxText(message).toStdString()); }
    void AskRemarks(printing::TForm2& form) override { form.print_text->setText(kRemark); }
    // Passed on to the real dialogs, so that the test without a printer depends on what the
    // printing system itself answers.
    bool HasDefaultPrinter() override { return m_real.HasDefaultPrinter(); }
    bool ChoosePrinter(QPrinter& printer) override
    {
        printer.setPrinterName(QPrinterInfo::defaultPrinter().printerName());
        return true;
    }

    std::optional<acquisition::SetupChoice> AskPortSetup(const acquisition::PortSettings&, const std::vector<std::string>&) override
    {
        return std::nullopt;
    }

    std::vector<std::string> errors;

private:
    app::QtWindowDialogs m_real { nullptr };
};

// Where the PDF printer puts its files: the PDF folder in the home folder
// of the user who printed.
std::filesystem::path PdfFolder()
{
    // The home folder comes from the user database, not from HOME; getpwuid returns null for a
    // user without an entry there, and /root is used then.
    const passwd* user = ::getpwuid(::getuid());
    return std::filesystem::path(user ? user->pw_dir : "/root") / "PDF";
}

// Gives the first PDF whose name contains the part and which was written at or after the given
// time, so printouts of earlier runs don't count.
std::optional<std::filesystem::path> NewPdfNamed(const std::string& part, std::filesystem::file_time_type after)
{
    // With an error code passed in, a missing folder yields an empty range instead of an
    // exception, so polling may begin before the folder exists.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(PdfFolder(), error)) {
        const auto name = entry.path().filename().string();
        if (name.find(part) != std::string::npos && entry.path().extension() == ".pdf" && entry.last_write_time() >= after)
            return entry.path();
    }
    return std::nullopt;
}

TEST(CupsPrinting, PrintsTheChartAndRemarkOnTheDefaultPrinter)
{
    if (QPrinterInfo::defaultPrinter().isNull())
        OSTREL_NEEDS_REAL_COMPONENT("no default printer is set up (tools/setup-test-printer, run as root, sets one up)");
    DefaultPrinterDialogs dialogs;
    FixedClock clock;
    app::TForm1 form(&dialogs, &clock);
    form.comdatapacket1Packet("120Y250");
    form.comdatapacket1Packet("140Y200");

    // The second taken off lets a new file count even where the file system rounds its times down
    // to whole seconds.
    const auto started = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
    QTest::mouseClick(form.printbutton, Qt::LeftButton);
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();

    // The job is listed and filed under its document name.
    std::optional<std::filesystem::path> pdf;
    QElapsedTimer waited;
    waited.start();
    while (!pdf && waited.elapsed() < 60000) {
        QTest::qWait(200);
        pdf = NewPdfNamed("Vibrations_graf", started);
    }
    ASSERT_TRUE(pdf) << "no PDF in " << PdfFolder() << " within a minute";
    QTest::qWait(500); // let the printer finish writing it
    TempDir folder;
    ExpectChartAtTopLeftAndRemarkBelow(pdf->string(), form.Printer(), *form.curve2, kRemark, folder);
}

// Without a default printer the handler says so. The printing system is
// made to have none by pointing this test, run in a process of its own, at
// a CUPS server that does not exist.
TEST(CupsPrinting, NoDefaultPrinterIsReported)
{
    // The child process takes this branch and must return from it; going on would make it start a
    // child of its own, and so on.
    if (qEnvironmentVariableIsSet("OSTREL_TEST_WITHOUT_PRINTER")) {
        ASSERT_TRUE(QPrinterInfo::defaultPrinter().isNull()) << "the printing system still has a default printer";
        DefaultPrinterDialogs dialogs;
        FixedClock clock;
        app::TForm1 form(&dialogs, &clock);
        QTest::mouseClick(form.printbutton, Qt::LeftButton);
        EXPECT_EQ(dialogs.errors, std::vector<std::string> { "There is no default printer currently selected." });
        return;
    }
    TempDir folder;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OSTREL_TEST_WITHOUT_PRINTER"), QStringLiteral("1"));
    // Nothing creates this socket in the temporary folder, so no print server can answer there.
    environment.insert(QStringLiteral("CUPS_SERVER"), QString::fromStdString(folder.File("no-cups.sock")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter spells out this test's suite and name and has to change with them.
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=CupsPrinting.NoDefaultPrinterIsReported") });
    ASSERT_TRUE(child.waitForFinished(120000)) << "the test without a printer did not end";
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A filter that matches nothing also ends with exit code 0, so only this line proves that the
    // one test ran and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}
