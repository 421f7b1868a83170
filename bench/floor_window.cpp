// The floor bench_app measures the program against: a bare Qt Widgets window
// with one label, started the same way in the same run. It prints the
// wall-clock time after its first frame, noted as the program's inspector
// notes one (after the frame that painted the label has been flushed), then
// stays open until it is ended.
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace {

double nowMs() {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

class FirstFrame : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !noted_) {
            noted_ = true;
            QTimer::singleShot(0, this, [] {
                std::printf("first-frame %.3f\n", nowMs());
                std::fflush(stdout);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool noted_ = false;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("미레온"));
    label.setAlignment(Qt::AlignCenter);
    label.resize(420, 760); // the program's default size
    FirstFrame firstFrame;
    label.installEventFilter(&firstFrame);
    label.show();
    return QApplication::exec();
}
