#pragma once

#include <QObject>

class QSocketNotifier;

namespace ostrel::app {

// Ends the event loop when the program is asked to stop (SIGTERM at logout
// or shutdown, SIGINT from a terminal, SIGHUP when the terminal goes), so
// that the window closes as it does when the user closes it: the readings
// since the last hourly save become a measurement file at once.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    void Quit();

    QSocketNotifier* m_notifier { nullptr };
};

}
