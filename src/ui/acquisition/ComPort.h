#pragma once

#include "core/acquisition/Port.h"
#include "core/acquisition/PortSettings.h"
#include "core/acquisition/SerialPort.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <string_view>

namespace ostrel::acquisition {

// The serial port as the window sees it: received bytes arrive in the Qt
// event loop of the thread the port lives in (also while a modal dialog runs
// its own loop), one chunk per wake-up with everything that arrived since.
class ComPort : public QObject, public Port {
    Q_OBJECT

public:
    // Handles one chunk of received bytes. It should catch its own failures:
    // an exception leaving it during event delivery has nowhere to go.
    using ChunkHandler = std::function<void(std::string_view chunk)>;

    explicit ComPort(QObject* parent = nullptr);
    ~ComPort() override;

    // The settings the next Open() uses.
    const PortSettings& Settings() const override { return m_settings; }
    void SetSettings(const PortSettings& settings) override { m_settings = settings; }
    // Settings with the same port name, applied to the open port at once
    // without closing it (kept for the next Open while closed). When the line
    // refuses them the settings stay as they were and the error says why.
    base::Status ApplySettings(const PortSettings& settings) override;

    void SetChunkHandler(ChunkHandler handler) { m_chunkHandler = std::move(handler); }

    bool Connected() const override { return m_port.Connected(); }
    // The error's message is what the user is shown.
    base::Status Open() override;
    // Closes the port, then hands the bytes still queued to the chunk
    // handler as one last chunk before returning.
    void Close() override;

    // How many received bytes wait for the next chunk.
    std::size_t QueuedBytes() const { return m_port.QueuedBytes(); }

signals:
    // The device went away; the port has been closed already. The message
    // is the user's ("Connection to com port lost (Error: 5)").
    void LineLost(int errorNumber, const QString& message);

private:
    void PostWakeUp();
    void WakeUp();
    void HandOn(std::string chunk);

    PortSettings m_settings;
    ChunkHandler m_chunkHandler;
    // At most one wake-up waits in the event queue.
    std::atomic<bool> m_wakeUpPending { false };
    // Last, so the reader thread stops before anything else goes.
    SerialPort m_port { [this] { PostWakeUp(); } };
};

}
