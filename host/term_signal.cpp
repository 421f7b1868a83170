/*
 * Turns SIGTERM into a Qt signal by the self-pipe pattern. The handler writes one byte into a
 * non-blocking socket pair; a QSocketNotifier on the other end wakes the event loop, and _read()
 * drains all bytes and emits received() once. The write end sits in the file-wide writeFd, so only
 * one instance installs the handler.
 */
#include "term_signal.h"

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#if defined(Q_OS_UNIX)
namespace {
// Written by the handler, which may run on any thread at any point.
volatile sig_atomic_t writeFd = -1;
struct sigaction previous {};

extern "C" void onTerm(int /*signal*/) {
    // errno is saved and restored so the write cannot change it under the interrupted code.
    const int saved = errno;
    const char byte = 1;
    if (writeFd >= 0)
        (void)::write(writeFd, &byte, 1);
    errno = saved;
}
} // namespace
#endif

HostTermSignal::HostTermSignal(QObject* parent) : QObject(parent) {
#if defined(Q_OS_UNIX)
    // A second instance or a failed socketpair leaves the handler alone, and that object never
    // emits.
    if (writeFd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0)
        return;
    for (const int fd : fds_) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); // a full pipe drops a byte, never blocks
    }
    notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { _read(); });
    writeFd = fds_[0];
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGTERM, &action, &previous) == 0;
#endif
}

HostTermSignal::~HostTermSignal() {
#if defined(Q_OS_UNIX)
    if (installed_)
        ::sigaction(SIGTERM, &previous, nullptr);
    if (fds_[0] >= 0) {
        // Cleared before the sockets close, so a late signal finds nothing to write to.
        writeFd = -1;
        delete notifier_;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
#endif
}

void HostTermSignal::_read() {
#if defined(Q_OS_UNIX)
    char bytes[16];
    bool any = false;
    while (::read(fds_[1], bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        emit received();
#endif
}
