#pragma once

#include <QObject>

class QSocketNotifier;

/// SIGTERM (a logout's or the service manager's end of the process) as a Qt
/// signal on the main thread: the handler only writes a byte to a pipe,
/// which a socket notifier reads. One at a time; the handler that was there
/// before comes back when it goes.
class HostTermSignal : public QObject {
    Q_OBJECT
  public:
#if defined(Q_OS_UNIX)
    static constexpr bool kAvailable = true;
#else
    static constexpr bool kAvailable = false;
#endif

    explicit HostTermSignal(QObject* parent = nullptr);
    ~HostTermSignal() override;

  signals:
    void received();

  private:
    void _read();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};
