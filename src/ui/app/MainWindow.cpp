/*
 * Builds the main window at fixed positions and ties its widgets, the serial port, the reception
 * session and the guard together. Button clicks go through RunHandler, which runs a handler, has
 * the session check the journal and shows any failure. Received chunks, a lost line and reconnect
 * ticks go to the session directly, each behind its own catch. The session answers through the two
 * private interfaces the window implements: one reports port state, status and failures, the other
 * reads the scale, tolerance and refresh fields and writes the extremes. The constructor's order
 * matters, since the session is handed references to what was made before it.
 */
#include "ui/app/MainWindow.h"

#include "ui/acquisition/ComPort.h"
#include "core/acquisition/SerialPort.h"
#include "core/base/CatchFailure.h"
#include "core/base/Failure.h"
#include "ui/app/Led.h"
#include "ui/app/NumericEdit.h"
#include "ui/app/LogView.h"
#include "ui/app/UnattendedGuard.h"
#include "ui/app/WindowDialogs.h"
#include "ui/app/WindowFont.h"
#include "ui/graph/ChartWidget.h"
#include "ui/graph/FrameClock.h"
#include "ui/printing/Printing.h"
#include "ui/printing/RemarksDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace ostrel::app {

namespace {

// Hands the control back with its own type, so that CreateControls can create, place and store it
// in one expression.
template<typename Control>
Control* Place(Control* control, const char* name, QRect geometry, FontWeight weight = FontWeight::Normal)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    control->setFont(WindowFont(weight));
    return control;
}

QString FromLatin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}

TForm1::TForm1(WindowDialogs* dialogs, base::Clock* clock, Journaling journaling)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Ostrel Vibrations"));
    setFont(WindowFont());
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);
    SetOuterSize(*this, QSize(1023, 700));

    if (!dialogs) {
        m_ownDialogs = std::make_unique<QtWindowDialogs>(this);
        dialogs = m_ownDialogs.get();
    }
    m_dialogs = dialogs;
    m_clock = clock ? clock : &m_systemClock;

    CreateControls();
    // Chart and log repaint together, at most once a frame. Made after the
    // controls, so it goes after them.
    m_frameClock = new graph::FrameClock(this);
    curve2->SetFrameClock(*m_frameClock);
    memo1->SetFrameClock(*m_frameClock);
    // The guard is made before the session because PortChanged and BytesArrived use it without a
    // check. Its byte counter can therefore be asked before there is a log to reach through the
    // session, and answers 0 until then.
    m_guard = new UnattendedGuard([this] { return m_session ? m_session->GetContext().log.ByteCount() : 0; }, ".", {}, this);
    connect(m_guard, &UnattendedGuard::NoticeChanged, this, &TForm1::UpdateStatusLine);
    connect(m_guard, &UnattendedGuard::CheckFailed, this, &TForm1::ShowFailure);

    // The port has both a Qt parent and a unique_ptr. The unique_ptr deletes it first, while the
    // members are destroyed, and that takes it off the parent's list of children, so QWidget does
    // not delete it again.
    m_comport1 = std::make_unique<acquisition::ComPort>(this);
    m_comport1->setObjectName(QStringLiteral("comport1"));
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setInterval(1000);

    // ReceptionView is a private base, so the conversion must happen here inside the class;
    // make_unique could not do it from the window itself.
    ReceptionView& view = *this;
    m_session = std::make_unique<ReceptionSession>(
        model::Context { m_state, m_log, m_series, *this, *curve2, *m_clock }, *m_dialogs, *m_comport1, view, journaling);
    // A frame the chart or the log fails to show is told as a failed redraw.
    m_frameClock->SetFailureHandler([this](std::exception_ptr failure) {
        // Telling the session can itself throw, and this runs from the frame clock rather than
        // through RunHandler, so the second failure is caught here and shown directly.
        try {
            m_session->RedrawFailed(base::FailureText(failure));
        } catch (...) {
            ShowFailure(std::current_exception());
        }
    });
    // What became of a previous run's journals.
    UpdateStatusLine();

    connect(refreshbutton, &QPushButton::clicked, this, &TForm1::refreshbuttonClick);
    connect(cleargraph, &QPushButton::clicked, this, &TForm1::cleargraphClick);
    connect(savedatabutton, &QPushButton::clicked, this, &TForm1::savedatabuttonClick);
    connect(loaddatabutton, &QPushButton::clicked, this, &TForm1::loaddatabuttonClick);
    connect(printbutton, &QPushButton::clicked, this, &TForm1::printbuttonClick);
    connect(opencomport1, &QPushButton::clicked, this, &TForm1::opencomport1Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    // The chunk handler is a plain callback rather than a signal; HandleReceivedChunk catches
    // whatever handling the chunk throws.
    m_comport1->SetChunkHandler([this](std::string_view chunk) { HandleReceivedChunk(chunk); });
    connect(m_comport1.get(), &acquisition::ComPort::LineLost, this, &TForm1::OnLineLost);
    connect(m_reconnectTimer, &QTimer::timeout, this, &TForm1::TryReconnect);

    // The remarks dialog lives as long as the main window.
    m_form2 = new printing::TForm2(this);
}

// The members go in the order they are declared in: see there.
TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_centred)
        return;
    // Set before the move and whether or not a screen is found, so that later shows leave the
    // window where the user put it.
    m_centred = true;
    // Centred on the screen when first shown.
    if (QScreen* screen = this->screen()) {
        // The frame's rectangle includes the title bar, and move() places the frame's corner too,
        // so the two agree. Using geometry() would put the window off centre by the title bar.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// Each control is a child of the window with coordinates in its client area, and no layout manager
// moves it later. Controls made later lie above earlier ones where they overlap, unless raised.
void TForm1::CreateControls()
{
    comled = Place(new Led(this), "comled", { 6, 3, 25, 25 });
    Button1 = Place(new QPushButton(QStringLiteral("Com opsætning"), this), "Button1", { 36, 3, 120, 25 }, FontWeight::Bold);
    opencomport1 = Place(new QPushButton(QStringLiteral("Åben eller luk Com"), this), "opencomport1", { 162, 3, 120, 25 }, FontWeight::Bold);
    maxreadingedit = Place(new QLineEdit(this), "maxreadingedit", { 306, 6, 43, 21 });
    Label2 = Place(new QLabel(QStringLiteral("Max. værdi  "), this), "Label2", { 354, 8, 72, 13 }, FontWeight::Bold);
    minreadingedit = Place(new QLineEdit(this), "minreadingedit", { 426, 6, 43, 21 });
    Label5 = Place(new QLabel(QStringLiteral("Min. værdi "), this), "Label5", { 476, 8, 65, 13 }, FontWeight::Bold);
    autoscale1 = Place(new QCheckBox(QStringLiteral("Auto skalering"), this), "autoscale1", { 591, 9, 109, 17 }, FontWeight::Bold);
    manualscale1 = Place(new NumericEdit(NumericKind::Decimal, 10, QStringLiteral("300"), this), "manualscale1", { 768, 2, 61, 21 });
    manualscale2 = Place(new NumericEdit(NumericKind::WholeNumber, 10, QStringLiteral("100"), this), "manualscale2", { 768, 24, 61, 21 });
    Label4 = Place(new QLabel(QStringLiteral("Vælg skalering manuelt "), this), "Label4", { 834, 17, 137, 13 }, FontWeight::Bold);
    Label3 = Place(new QLabel(QStringLiteral("Værdier, tidspunkt, nummer :"), this), "Label3", { 9, 39, 135, 13 });
    // m_logView owns the view although the window is also its parent, so that it goes before
    // m_log, which it shows. memo1 is a plain pointer to the same object and must not be deleted.
    m_logView.reset(Place(new LogView(m_log, this), "memo1", { 6, 57, 196, 524 }));
    memo1 = m_logView.get();
    curve2 = Place(new graph::ChartWidget(this), "curve2", { 207, 40, 796, 581 });
    savedatabutton = Place(new QPushButton(QStringLiteral("Gem data"), this), "savedatabutton", { 10, 620, 99, 25 }, FontWeight::Bold);
    loaddatabutton = Place(new QPushButton(QStringLiteral("Hent data"), this), "loaddatabutton", { 117, 620, 99, 25 }, FontWeight::Bold);
    autorefresh = Place(new QCheckBox(QStringLiteral("Auto opdater graf"), this), "autorefresh", { 251, 623, 133, 17 }, FontWeight::Bold);
    refreshbutton = Place(new QPushButton(QStringLiteral("Opdater graf"), this), "refreshbutton", { 385, 620, 108, 25 }, FontWeight::Bold);
    toleranceedit = Place(new NumericEdit(NumericKind::Decimal, 1, QStringLiteral("2"), this), "toleranceedit", { 568, 620, 49, 21 });
    Label1 = Place(new QLabel(QStringLiteral("Tolerance "), this), "Label1", { 620, 624, 62, 13 }, FontWeight::Bold);
    printbutton = Place(new QPushButton(QStringLiteral("Udskriv graf"), this), "printbutton", { 744, 620, 108, 25 }, FontWeight::Bold);
    memo2 = Place(new QPlainTextEdit(this), "memo2", { 782, 611, 88, 46 });
    cleargraph = Place(new QPushButton(QStringLiteral("Slet graf og data"), this), "cleargraph", { 860, 620, 127, 25 }, FontWeight::Bold);
    // Right below the bottom row of buttons, so that the whole line shows
    // even where a tall title bar takes 38 of the window's 700 pixels.
    statuslabel = Place(new QLabel(this), "statuslabel", { 10, 646, 993, 16 });
    QPalette warning = statuslabel->palette();
    warning.setColor(QPalette::WindowText, QColor(0xB0, 0, 0));
    statuslabel->setPalette(warning);

    autorefresh->setChecked(true);
    memo2->hide();
    memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo2->setTabChangesFocus(true);
    for (QPushButton* button : { Button1, opencomport1, savedatabutton, loaddatabutton, refreshbutton, printbutton, cleargraph })
        button->setAutoDefault(false);
    curve2->setFocusPolicy(Qt::NoFocus);
    // The chart's top margin overlaps the lower numeric field; keep the field
    // whole on top of it.
    manualscale2->raise();
    // Labels size themselves to their text, as the window's layout assumes;
    // a face wider than the one it was laid out for must not cut them off.
    for (QLabel* label : { Label1, Label2, Label3, Label4, Label5 })
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());

    const QList<QWidget*> tabOrder { Button1, opencomport1, memo2, refreshbutton, autorefresh, memo1, maxreadingedit,
        cleargraph, savedatabutton, loaddatabutton, autoscale1, manualscale1, printbutton, minreadingedit, manualscale2,
        toleranceedit };
    // Each step links a widget to the one before it in the list, so counting starts at 1 and the
    // 16 widgets take 15 calls. The hidden memo2 stays in the chain, but Tab passes over it.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

// Reached through the session's context, which was built on m_log, so it can be called only once
// the session exists.
base::LineList& TForm1::Log()
{
    return m_session->GetContext().log;
}

model::PlotSeries& TForm1::Series()
{
    return m_series;
}

// Rethrows the stored exception to sort it by type. The pointer must not be null, so call it with
// current_exception() inside a catch block or with a failure that was handed over. The bad_alloc
// branch has to come before std::exception, its base class, or it would never be reached.
void TForm1::ShowFailure(std::exception_ptr failure)
{
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const base::Failure& known) {
        message = MessageText(known.Message());
    } catch (const std::bad_alloc&) {
        message = QStringLiteral("Out of memory");
    } catch (const std::exception& other) {
        message = QString::fromLocal8Bit(other.what());
    } catch (...) {
        message = QString::fromLatin1(base::kUnknownFailure);
    }
    m_dialogs->ShowError(message);
}

void TForm1::ShowError(const base::Error& error)
{
    m_dialogs->ShowError(MessageText(error.message));
}

void TForm1::comdatapacket1Packet(std::string_view packetText)
{
    // Called on its own, a rejected packet fails as the handler always has.
    if (const auto handled = m_session->HandlePacket(packetText); !handled)
        throw base::Failure(handled.GetError().message);
}

void TForm1::HandleReceivedChunk(std::string_view chunk)
{
    try {
        m_session->HandleChunk(chunk);
    } catch (...) {
        ShowFailure(std::current_exception());
    }
}

// RunHandler calls this after each handler, whether it succeeded or failed, so a journal problem
// is noticed at the next click as well as during reception.
void TForm1::UpdateJournalStatus()
{
    m_session->CheckJournal();
}

void TForm1::UpdateStatusLine()
{
    try {
        std::string line = m_session->StatusLine();
        // The session's text comes first and the guard's notice after it, with three spaces
        // between only when both have something to say: "A" and "B" give "A   B", while "B" alone
        // stays "B". With neither, the label is emptied.
        if (const std::string guard = m_guard->Notice(); !guard.empty())
            line += (line.empty() ? "" : "   ") + guard;
        statuslabel->setText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    } catch (...) {
        ShowFailure(std::current_exception());
    }
}

// The button names what the next click does, not the present state: an open port offers "Luk Com".
// Until the first call it keeps the neutral text from CreateControls.
void TForm1::ShowPortState(PortState state)
{
    const bool open = state == PortState::Open;
    comled->SetOn(open);
    opencomport1->setText(open ? QStringLiteral("Luk Com") : QStringLiteral("Åben Com"));
}

void TForm1::PortChanged(PortEvent event)
{
    // There is no default branch, so a compiler that checks enum switches can point out an event
    // added later and not passed on to the guard.
    switch (event) {
    case PortEvent::Opened:
        m_guard->PortOpened();
        break;
    case PortEvent::Lost:
        m_guard->LineLost();
        break;
    case PortEvent::Resumed:
        m_guard->PortResumed();
        break;
    case PortEvent::Closed:
        m_guard->PortClosed();
        break;
    }
}

void TForm1::BytesArrived(measurement::ReceivedBytes kind)
{
    m_guard->BytesArrived(kind);
}

void TForm1::StatusChanged()
{
    UpdateStatusLine();
}

void TForm1::ShowFailureBox(const std::string& message)
{
    m_dialogs->ShowError(MessageText(message));
}

// The timer repeats each 1000 ms and calls TryReconnect at every tick until it is stopped here.
// Asking for it again while it runs starts the current second over.
void TForm1::ScheduleReconnect(Reconnecting schedule)
{
    if (schedule == Reconnecting::EverySecond)
        m_reconnectTimer->start();
    else
        m_reconnectTimer->stop();
}

void TForm1::opencomport1Click()
{
    RunHandler([this] { return m_session->OpenOrClosePort(); });
}

void TForm1::Button1Click()
{
    // The return type is spelled out because one return is a bare {} and could not be deduced.
    // That default Status is the value RunHandler starts from for handlers that return nothing, so
    // a cancelled setup shows no failure box.
    RunHandler([this]() -> base::Status {
        const auto choice = m_dialogs->AskPortSetup(m_comport1->Settings(), acquisition::AvailablePortNames());
        if (!choice)
            return {};
        return m_session->ApplySetup(*choice);
    });
}

void TForm1::OnLineLost(int errorNumber, const QString&)
{
    // Called by a signal and not through RunHandler, so it needs its own catch to keep exceptions
    // out of the event loop. Only the error number is passed on; the port's message text is not
    // used.
    try {
        m_session->LineLost(errorNumber);
    } catch (...) {
        ShowFailure(std::current_exception());
    }
}

void TForm1::TryReconnect()
{
    try {
        m_session->TryReconnect();
    } catch (...) {
        ShowFailure(std::current_exception());
    }
}

void TForm1::refreshbuttonClick()
{
    RunHandler([this] { return m_session->GetHandlers().refreshbuttonClick(); });
}

void TForm1::cleargraphClick()
{
    RunHandler([this] { return m_session->GetHandlers().cleargraphClick(); });
}

void TForm1::savedatabuttonClick()
{
    RunHandler([this] { return m_session->GetHandlers().savedatabuttonClick(); });
}

void TForm1::loaddatabuttonClick()
{
    RunHandler([this] { return m_session->GetHandlers().loaddatabuttonClick(); });
}

void TForm1::printbuttonClick()
{
    RunHandler([this] {
        // The remark is asked for before the printer is looked at, so the remarks dialog appears
        // even when no default printer exists and the print then fails.
        m_dialogs->AskRemarks(*m_form2);
        m_printer->setDocName(QString::fromLatin1(printing::kDocumentName));
        if (!m_dialogs->HasDefaultPrinter())
            throw base::Failure(printing::kNoDefaultPrinter);
        // Cancelling here prints nothing and counts as success; RunHandler still checks the
        // journal afterwards.
        if (!m_dialogs->ChoosePrinter(*m_printer))
            return;
        try {
            printing::PrintChartWithRemark(*m_printer, *curve2, m_form2->RemarkText());
        } catch (const base::Failure&) {
            // The next print goes to the same choices on a printer that
            // has not failed.
            m_printer = printing::FreshPrinterLike(*m_printer);
            // Passes the same failure on to RunHandler, which shows it once the printer has been
            // replaced.
            throw;
        }
    });
}

// Like the other getters below, this reads the field at the moment of the call, so an edit counts
// from the next time the core asks.
double TForm1::Tolerance()
{
    return toleranceedit->Value();
}

bool TForm1::AutoRefresh()
{
    return autorefresh->isChecked();
}

bool TForm1::AutoScale()
{
    return autoscale1->isChecked();
}

double TForm1::ManualScaleHigh()
{
    return manualscale1->Value();
}

double TForm1::ManualScaleLow()
{
    return manualscale2->Value();
}

namespace {

// Every reading rewrites the extremes, which seldom change: a field is only
// set, laid out and repainted when its text differs.
void SetFieldText(QLineEdit& field, const std::string& text)
{
    // Compared as Latin-1, the same decoding FromLatin1 uses below. With another decoding, text
    // beyond ASCII would differ each time and the field would be set for every reading. The
    // comparison also builds no QString.
    if (field.text() == QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())))
        return;
    field.setText(FromLatin1(text));
}

}

void TForm1::SetMaxReadingText(const std::string& text)
{
    SetFieldText(*maxreadingedit, text);
}

void TForm1::SetMinReadingText(const std::string& text)
{
    SetFieldText(*minreadingedit, text);
}

}
