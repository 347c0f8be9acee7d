#include "ui/acquisition/ComPort.h"

#include "core/base/Result.h"

#include <QMetaObject>

#include <optional>
#include <string>

namespace ostrel::acquisition {

ComPort::ComPort(QObject* parent)
    : QObject(parent)
{
}

ComPort::~ComPort()
{
    // Nobody is left to hand the last bytes to.
    m_port.Close();
}

base::Status ComPort::Open()
{
    return m_port.Open(m_settings);
}

base::Status ComPort::ApplySettings(const PortSettings& settings)
{
    OSTREL_TRY(m_port.Reconfigure(settings, m_settings));
    m_settings = settings;
    return {};
}

void ComPort::Close()
{
    if (!m_port.Connected())
        return;
    m_port.Close();
    HandOn(m_port.TakeReceived());
}

// Runs on the reader thread.
void ComPort::PostWakeUp()
{
    if (m_wakeUpPending.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] { WakeUp(); }, Qt::QueuedConnection);
}

void ComPort::WakeUp()
{
    // Cleared before taking, so bytes arriving from here on post again.
    m_wakeUpPending = false;
    // A lost line has stopped the reader: everything before the loss is in
    // the queue already.
    const std::optional<base::Error> lost = m_port.TakeLineLost();
    if (lost)
        m_port.Close();
    HandOn(m_port.TakeReceived());
    if (lost)
        emit LineLost(lost->number, QString::fromStdString(lost->message));
}

void ComPort::HandOn(std::string chunk)
{
    if (!chunk.empty() && m_chunkHandler)
        m_chunkHandler(chunk);
}

}
