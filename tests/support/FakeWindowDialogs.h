/*
 * Answers the main window's dialogs for a test: the test sets the answer fields first, the code
 * under test calls the overrides, and the test then reads what was asked from the recording
 * fields. An answer stays in place after use, so repeated calls get the same one until the test
 * changes it.
 */
#pragma once

#include "ui/app/WindowDialogs.h"
#include "ui/printing/RemarksDialog.h"

#include <QLineEdit>
#include <QPrinter>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

// The main window's dialogs answered from a script; the failure box records
// what it would show.
class FakeWindowDialogs final : public app::WindowDialogs {
public:
    bool Confirm(std::string_view text, std::string_view caption) override
    {
        // The caption goes first although it is the second parameter: text "Save?" with caption
        // "Exit" is kept as "Exit: Save?".
        questions.push_back(std::string(caption) + ": " + std::string(text));
        return confirmAnswer;
    }
    std::optional<std::string> SaveFileName(std::string_view) override { return saveName; }
    std::optional<std::string> OpenFileName(std::string_view) override { return openName; }
    void ShowError(const QString& message) override { errors.push_back(app::ErrorBoxText(message).toStdString()); }
    void AskRemarks(printing::TForm2& form) override
    {
        // Counted even when no remark is set. The form's text then stays as it came, whereas an
        // empty remark clears it.
        ++remarksAsked;
        if (remark)
            form.print_text->setText(*remark);
    }
    bool HasDefaultPrinter() override { return hasDefaultPrinter; }
    bool ChoosePrinter(QPrinter& printer) override
    {
        // Counted before the answer is decided, so a refused choice counts too; the printer is
        // changed only when pdfFile is set.
        ++printersChosen;
        if (!pdfFile)
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(*pdfFile));
        return true;
    }

    std::optional<acquisition::SetupChoice> AskPortSetup(
        const acquisition::PortSettings& current, const std::vector<std::string>& portNames) override
    {
        setupAskedWith = current;
        setupPortNames = portNames;
        return setupChoice;
    }

    bool confirmAnswer { true };
    std::optional<std::string> saveName;
    std::optional<std::string> openName;
    std::optional<QString> remark;
    bool hasDefaultPrinter { true };
    std::optional<std::string> pdfFile;
    std::optional<acquisition::SetupChoice> setupChoice;
    // Holds the settings of the latest request; empty as long as port setup was not asked for.
    std::optional<acquisition::PortSettings> setupAskedWith;
    std::vector<std::string> setupPortNames;

    std::vector<std::string> questions;
    std::vector<std::string> errors;
    int remarksAsked { 0 };
    int printersChosen { 0 };
};

}
