// mireo_desktop with the end-to-end test's inspector: the same host, plus a
// read-only view of the widgets on the socket named by MIREO_E2E_SOCKET.
#include <QWidget>

#include <host_main.h>

#include "inspector.h"

int main(int argc, char* argv[]) {
    const QString socket = qEnvironmentVariable("MIREO_E2E_SOCKET");
    return miRunHost(argc, argv, [socket](QWidget& window) {
        if (!socket.isEmpty())
            new E2eInspector(socket, &window);
    });
}
