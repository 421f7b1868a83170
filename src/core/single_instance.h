#pragma once

#include <QCoroTask>
#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace services {
class WindowManager;
}

/// Keeps one copy of the app running: the first copy owns a loopback port;
/// a later copy asks it to come forward and is told to end.
class MiSingleInstance : public QObject {
    Q_OBJECT
  public:
    static constexpr quint16 kPort = 45892;
    static constexpr int kReadTimeoutMs = 2000;

    explicit MiSingleInstance(services::WindowManager& windowManager, quint16 port = kPort, QObject* parent = nullptr);

    /// True when this copy may run (it owns the port, or the handover
    /// failed); false when another copy runs and was asked to show itself.
    QCoro::Task<bool> claim();

  private:
    void _accept();
    void _handle(QTcpSocket* socket);

    services::WindowManager& windowManager_;
    const quint16 port_;
    QTcpServer* server_ = nullptr;
};
