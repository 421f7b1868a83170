// A stand-in app for the single-instance tests: claims the port given as
// argument and reports on stdout what happens to its window.
#include <QCoreApplication>
#include <QTimer>

#include <services/fakes/fake_window_manager.h>

#include "core/single_instance.h"

namespace {
void say(const char* text) {
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

class ReportingWindow : public services::fakes::FakeWindowManager {
  public:
    void show() override {
        FakeWindowManager::show();
        say("shown");
    }
    void focus() override {
        FakeWindowManager::focus();
        say("focused");
    }
};

QCoro::Task<> run(MiSingleInstance& guard) {
    const bool mayRun = co_await guard.claim();
    if (mayRun) {
        say("running");
        co_return;
    }
    say("handed-over");
    QCoreApplication::exit(0);
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const auto port = static_cast<quint16>(QCoreApplication::arguments().value(1).toUInt());
    ReportingWindow window;
    MiSingleInstance guard(window, port);
    QTimer::singleShot(0, &app, [&guard] { run(guard); });
    return QCoreApplication::exec();
}
