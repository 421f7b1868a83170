#include "desktop_app.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>

#include "gate.h"

namespace {
void useKorean(QObject* owner) {
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
    auto* translator = new QTranslator(owner);
    if (translator->load(QLocale(QLocale::Korean), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}
} // namespace

MiDesktopApp::MiDesktopApp(state::Container& container, QWidget* parent)
    : QWidget(parent), gate_(new MiGate(container, this)) {
    setWindowTitle(QStringLiteral("미레온"));
    useKorean(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gate_);
}
