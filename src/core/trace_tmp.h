#pragma once
#include <chrono>
#include <cstdio>
inline void miTrace(const char* what) {
    using namespace std::chrono;
    std::fprintf(stderr, "TRACE %.3f %s\n", double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0, what);
}
#include <QEvent>
#include <QObject>
#include <QSet>
#include <QByteArray>
class MiTraceFilter : public QObject {
  public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            QByteArray n = o->metaObject()->className();
            if (!seen_.contains(n)) { seen_.insert(n); miTrace(("paint " + n).constData()); }
        }
        return false;
    }
    QSet<QByteArray> seen_;
};
