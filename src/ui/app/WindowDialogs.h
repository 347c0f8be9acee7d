#pragma once

#include "core/acquisition/SetupChoice.h"
#include "core/app/Handlers.h"

#include <QString>

class QPrinter;
class QWidget;

namespace ostrel::printing {
class TForm2;
}

namespace ostrel::app {

// Every dialog the main window shows, so that tests can answer them.
class WindowDialogs : public Dialogs {
public:
    // The failure box: caption "Ostrel Vibrations", the message with a full
    // stop where one belongs, an error icon and OK.
    virtual void ShowError(const QString& message) = 0;
    // Shows the remarks dialog modally until OK or its close box.
    virtual void AskRemarks(printing::TForm2& form) = 0;
    // Whether the system has a default printer to propose.
    virtual bool HasDefaultPrinter() = 0;
    // The printer dialog; false when the user cancels.
    virtual bool ChoosePrinter(QPrinter& printer) = 0;
    // The port set-up dialog "Setup"; nothing when cancelled.
    virtual std::optional<acquisition::SetupChoice> AskPortSetup(
        const acquisition::PortSettings& current, const std::vector<std::string>& portNames)
        = 0;
};

// The real dialogs, shown over parent. The file dialogs show their filter as
// its name alone, return a typed name of a missing file like any other,
// remember the name chosen last and never change the working directory.
class QtWindowDialogs final : public WindowDialogs {
public:
    explicit QtWindowDialogs(QWidget* parent)
        : m_parent(parent)
    {
    }

    bool Confirm(std::string_view text, std::string_view caption) override;
    std::optional<std::string> SaveFileName(std::string_view filter) override;
    std::optional<std::string> OpenFileName(std::string_view filter) override;
    void ShowError(const QString& message) override;
    void AskRemarks(printing::TForm2& form) override;
    bool HasDefaultPrinter() override;
    bool ChoosePrinter(QPrinter& printer) override;
    std::optional<acquisition::SetupChoice> AskPortSetup(
        const acquisition::PortSettings& current, const std::vector<std::string>& portNames) override;

private:
    std::optional<std::string> AskFileName(std::string_view filter, QString& lastName, bool save);

    QWidget* m_parent { nullptr };
    QString m_lastSaveName;
    QString m_lastOpenName;
};

// The text of the failure box for a message.
QString ErrorBoxText(const QString& message);

// A failure message as the user reads it: UTF-8 where it is valid (file
// names), else the 8-bit text of the log.
QString MessageText(const std::string& message);

// "Vibration filer|*.vib" as a Qt name filter: "Vibration filer (*.vib)".
QString QtNameFilter(std::string_view filter);

}
