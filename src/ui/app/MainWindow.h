#pragma once

#include "core/acquisition/PacketFramer.h"
#include "core/app/ReceptionSession.h"
#include "core/base/Clock.h"
#include "core/base/Result.h"
#include "core/model/LogText.h"
#include "core/model/MeasurementState.h"
#include "core/model/PlotSeries.h"
#include "core/model/WindowControls.h"
#include "core/measurement/ReceptionStatus.h"

#include <QPrinter>
#include <QWidget>

#include <memory>
#include <type_traits>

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
}

namespace ostrel::app {

class Led;
class NumericEdit;
class LogView;
class UnattendedGuard;
class WindowDialogs;

// The main window "Ostrel Vibrations". It holds widgets and wiring, no logic
// of its own: each button runs one handler of the core, the port's events go
// to the reception session, and a failure is shown in the failure box while
// the program goes on. Whatever a slot meets, even an exception of no known
// kind, is reported there and never reaches Qt's event loop.
class TForm1 final : public QWidget, private model::WindowControls, private ReceptionView {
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
    acquisition::PacketFramer& comdatapacket1() { return m_session->Framer(); }
    measurement::ReceptionStatus& Reception() { return m_session->Reception(); }
    // Keeps an unattended recording awake and tells of a silent instrument
    // or a disk running short.
    UnattendedGuard& Guard() { return *m_guard; }

    model::MeasurementState& State() { return m_state; }
    // The journal of readings, if the window keeps one.
    measurement::Journal* ReadingsJournal() { return m_session->ReadingsJournal(); }
    base::LineList& Log();
    model::PlotSeries& Series();
    printing::TForm2& Form2() { return *m_form2; }
    WindowDialogs& Dialogs() { return *m_dialogs; }
    // The printer and settings chosen last, proposed at the next print.
    QPrinter& Printer() { return *m_printer; }

    // Runs a handler from the event loop; a failure it returns or throws
    // goes to the failure box.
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
    void ShowError(const base::Error& error);
    void UpdateStatusLine();
    void OnLineLost(int errorNumber, const QString& message);
    void TryReconnect();
    // Tells in the status line how the journal fares.
    void UpdateJournalStatus();

    // ReceptionView
    void ShowPortState(PortState state) override;
    void PortChanged(PortEvent event) override;
    void BytesArrived(measurement::ReceivedBytes kind) override;
    void StatusChanged() override;
    void ShowFailureBox(const std::string& message) override;
    void ScheduleReconnect(Reconnecting schedule) override;

    // WindowControls
    double Tolerance() override;
    bool AutoRefresh() override;
    bool AutoScale() override;
    double ManualScaleHigh() override;
    double ManualScaleLow() override;
    void SetMaxReadingText(const std::string& text) override;
    void SetMinReadingText(const std::string& text) override;

    // Members go in the reverse of this order, before QWidget deletes the
    // child widgets: the port first (its reader stops), then the session
    // (the journal becomes a measurement file), then the log view, then the
    // log, series and state they all show.
    std::unique_ptr<WindowDialogs> m_ownDialogs;
    WindowDialogs* m_dialogs { nullptr };
    base::SystemClock m_systemClock;
    base::Clock* m_clock { nullptr };
    model::MeasurementState m_state;
    // The measurement log: what memo1 shows and the user edits there is
    // what is saved.
    model::LogText m_log;
    // The plot series keeps its numbers as values; memo2 stays hidden.
    model::PlotSeries m_series;
    std::unique_ptr<QPrinter> m_printer { std::make_unique<QPrinter>(QPrinter::HighResolution) };
    printing::TForm2* m_form2 { nullptr };
    bool m_centred { false };
    QTimer* m_reconnectTimer { nullptr };
    UnattendedGuard* m_guard { nullptr };
    graph::FrameClock* m_frameClock { nullptr };
    // memo1, a child widget owned here so that it goes before the log.
    std::unique_ptr<LogView> m_logView;
    std::unique_ptr<ReceptionSession> m_session;
    std::unique_ptr<acquisition::ComPort> m_comport1;
};

template<typename Function>
void TForm1::RunHandler(Function&& handler)
{
    base::Status status;
    try {
        if constexpr (std::is_void_v<decltype(handler())>)
            handler();
        else
            status = handler();
    } catch (...) {
        UpdateJournalStatus();
        ShowFailure(std::current_exception());
        return;
    }
    UpdateJournalStatus();
    if (!status)
        ShowError(status.GetError());
}

}
