#pragma once

#include "core/acquisition/PacketFramer.h"
#include "core/base/Clock.h"
#include "core/model/Context.h"
#include "core/app/Handlers.h"
#include "core/model/MeasurementState.h"
#include "core/model/WindowControls.h"
#include "core/measurement/ReceptionStatus.h"

#include <QPrinter>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace ostrel::acquisition {
class ComPort;
}
namespace ostrel::graph {
class ChartWidget;
class FrameClock;
}
namespace ostrel::printing {
class TForm2;
}
namespace ostrel::measurement {
class Journal;
class JournaledLog;
}

namespace ostrel::model {
class LogText;
class PlotSeries;
}

namespace ostrel::app {

class Led;
class NumericEdit;
class LogView;
class UnattendedGuard;
class WindowDialogs;

// Whether the window keeps its readings in a journal on disk, so that a
// crash loses none (see core/measurement/Journal.h).
enum class Journaling {
    Off,
    InWorkingDirectory,
};

// The main window "Ostrel Vibrations". It holds no logic of its own: each
// button runs one handler of the core, and a failure that escapes a handler
// is shown in the failure box while the program goes on.
class TForm1 final : public QWidget, private model::WindowControls {
    Q_OBJECT
public:
    // With no dialogs given the window shows the real ones.
    explicit TForm1(WindowDialogs* dialogs = nullptr, base::Clock* clock = nullptr, Journaling journaling = Journaling::Off);
    ~TForm1() override;

    // One packet from the framer. A failure propagates to the caller, with
    // what the handler did before it kept.
    void comdatapacket1Packet(std::string_view packetText);

    // Bytes received from the port: framed, each packet handled in order. A
    // rejected packet or a failed hourly save never stops the rest; the user
    // hears of it through one failure box at a time and the status line.
    void HandleReceivedChunk(std::string_view chunk);

    // The serial port and its packet framer.
    acquisition::ComPort& comport1() { return *m_comport1; }
    acquisition::PacketFramer comdatapacket1;
    measurement::ReceptionStatus& Reception() { return m_reception; }
    // Keeps an unattended recording awake and tells of a silent instrument
    // or a disk running short.
    UnattendedGuard& Guard() { return *m_guard; }

    model::MeasurementState& State() { return m_state; }
    // The journal of readings, if the window keeps one.
    measurement::Journal* ReadingsJournal() { return m_journal.get(); }
    base::LineList& Log();
    base::LineList& Series();
    printing::TForm2& Form2() { return *m_form2; }
    WindowDialogs& Dialogs() { return *m_dialogs; }
    // The printer and settings chosen last, proposed at the next print.
    QPrinter& Printer() { return *m_printer; }

    // Runs a handler; a failure goes to the failure box.
    template<typename Function>
    void RunHandler(Function&& handler);

    Led* comled { nullptr };
    QPushButton* Button1 { nullptr };
    QPushButton* opencomport1 { nullptr };
    QLineEdit* maxreadingedit { nullptr };
    QLabel* Label2 { nullptr };
    QLineEdit* minreadingedit { nullptr };
    QLabel* Label5 { nullptr };
    QCheckBox* autoscale1 { nullptr };
    NumericEdit* manualscale1 { nullptr };
    NumericEdit* manualscale2 { nullptr };
    QLabel* Label4 { nullptr };
    QLabel* Label3 { nullptr };
    LogView* memo1 { nullptr };
    graph::ChartWidget* curve2 { nullptr };
    QPushButton* savedatabutton { nullptr };
    QPushButton* loaddatabutton { nullptr };
    QCheckBox* autorefresh { nullptr };
    QPushButton* refreshbutton { nullptr };
    NumericEdit* toleranceedit { nullptr };
    QLabel* Label1 { nullptr };
    QPushButton* printbutton { nullptr };
    QPlainTextEdit* memo2 { nullptr };
    QPushButton* cleargraph { nullptr };
    // What went wrong during reception, until it is over.
    QLabel* statuslabel { nullptr };

public slots:
    void refreshbuttonClick();
    void cleargraphClick();
    void savedatabuttonClick();
    void loaddatabuttonClick();
    void printbuttonClick();
    void opencomport1Click();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void ShowFailure(std::exception_ptr failure);
    void ShowPendingReceptionBoxes();
    void UpdateStatusLine();
    void OnLineLost(int errorNumber, const QString& message);
    void TryReconnect();
    void ShowPortState(bool open);
    void StartJournal();
    // Tells in the status line how the journal fares.
    void UpdateJournalStatus();

    // WindowControls
    double Tolerance() override;
    bool AutoRefresh() override;
    bool AutoScale() override;
    double ManualScaleHigh() override;
    double ManualScaleLow() override;
    void SetMaxReadingText(const std::string& text) override;
    void SetMinReadingText(const std::string& text) override;

    std::unique_ptr<WindowDialogs> m_ownDialogs;
    WindowDialogs* m_dialogs { nullptr };
    base::SystemClock m_systemClock;
    base::Clock* m_clock { nullptr };
    model::MeasurementState m_state;
    std::unique_ptr<model::LogText> m_log;
    std::unique_ptr<model::PlotSeries> m_series;
    std::unique_ptr<measurement::Journal> m_journal;
    std::unique_ptr<measurement::JournaledLog> m_journaledLog;
    std::unique_ptr<model::Context> m_context;
    std::unique_ptr<Handlers> m_handlers;
    std::unique_ptr<QPrinter> m_printer { std::make_unique<QPrinter>(QPrinter::HighResolution) };
    printing::TForm2* m_form2 { nullptr };
    bool m_centred { false };
    acquisition::ComPort* m_comport1 { nullptr };
    measurement::ReceptionStatus m_reception;
    QTimer* m_reconnectTimer { nullptr };
    UnattendedGuard* m_guard { nullptr };
    // The port that went away, tried again until it is back.
    std::string m_lostPortName;
    graph::FrameClock* m_frameClock { nullptr };
};

template<typename Function>
void TForm1::RunHandler(Function&& handler)
{
    try {
        handler();
    } catch (...) {
        UpdateJournalStatus();
        ShowFailure(std::current_exception());
        return;
    }
    UpdateJournalStatus();
}

}
