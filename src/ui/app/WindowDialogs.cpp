/*
 * Shows the main window's modal dialogs and converts between the program's 8-bit strings and Qt's.
 * Each call blocks until the user answers, and a cancelled question comes back as false or an
 * empty optional. Saving and opening share AskFileName but remember their last names apart. The
 * parent may be null, as when main reports a failure without a window.
 */
#include "ui/app/WindowDialogs.h"

#include "ui/acquisition/SetupDialog.h"
#include "ui/printing/RemarksDialog.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringDecoder>

namespace ostrel::app {

QString ErrorBoxText(const QString& message)
{
    // The test goes by character code: letters and digits lie above the full stop, so "Disk full"
    // becomes "Disk full.", while a message ending in ".", "!" or ")" stays as it is.
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + QChar('.');
    return message;
}

QString MessageText(const std::string& message)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder works only when its result is converted to QString, so hasError means something
    // only after this line.
    QString text = utf8(QByteArrayView(message.data(), static_cast<qsizetype>(message.size())));
    if (utf8.hasError())
        return QString::fromLatin1(message.data(), static_cast<qsizetype>(message.size()));
    return text;
}

QString QtNameFilter(std::string_view filter)
{
    const QString text = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size()));
    const auto bar = text.indexOf(QChar('|'));
    if (bar < 0)
        return text;
    // In "Vibration filer|*.vib" the bar is at 15: the first 15 characters are the name, and the
    // pattern starts at 16. Only the first bar splits, so the filter should hold a single entry.
    return text.left(bar) + QStringLiteral(" (") + text.mid(bar + 1) + QChar(')');
}

bool QtWindowDialogs::Confirm(std::string_view text, std::string_view caption)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Yes | QMessageBox::No, m_parent);
    box.setDefaultButton(QMessageBox::Yes);
    // Escape or the close box counts as No, so only an explicit Yes confirms.
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> QtWindowDialogs::AskFileName(std::string_view filter, QString& lastName, bool save)
{
    QFileDialog dialog(m_parent);
    dialog.setNameFilter(QtNameFilter(filter));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A typed name of a file that does not exist comes back like any other.
    dialog.setFileMode(QFileDialog::AnyFile);
    // An existing file is accepted without a question; asking before it is overwritten is left to
    // the caller.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // The single entry reads "Vibration filer", without its pattern.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // Selecting the last name also opens its folder. The first time there is none, and Qt chooses
    // the folder.
    if (!lastName.isEmpty())
        dialog.selectFile(lastName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // Reached only after acceptance: a cancelled dialog leaves the remembered name alone.
    lastName = dialog.selectedFiles().front();
    // File names go out in the encoding the file system calls expect, not in the Latin-1 of the
    // log text.
    const QByteArray encoded = QFile::encodeName(lastName);
    return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

std::optional<std::string> QtWindowDialogs::SaveFileName(std::string_view filter)
{
    return AskFileName(filter, m_lastSaveName, true);
}

std::optional<std::string> QtWindowDialogs::OpenFileName(std::string_view filter)
{
    return AskFileName(filter, m_lastOpenName, false);
}

void QtWindowDialogs::ShowError(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ostrel Vibrations"), ErrorBoxText(message), QMessageBox::Ok, m_parent);
    box.exec();
}

void QtWindowDialogs::AskRemarks(printing::TForm2& form)
{
    // The result is dropped: OK and the close box are not told apart here.
    form.exec();
}

bool QtWindowDialogs::HasDefaultPrinter()
{
    return !QPrinterInfo::defaultPrinter().isNull();
}

bool QtWindowDialogs::ChoosePrinter(QPrinter& printer)
{
    QPrintDialog dialog(&printer, m_parent);
    // With these choices off the user cannot pick a part of the document or a file as the target.
    // The dialog writes the accepted settings into printer itself.
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    return dialog.exec() == QDialog::Accepted;
}

std::optional<acquisition::SetupChoice> QtWindowDialogs::AskPortSetup(
    const acquisition::PortSettings& current, const std::vector<std::string>& portNames)
{
    return acquisition::SetupDialog::Ask(m_parent, current, portNames);
}

}
