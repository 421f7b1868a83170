/*
 * Loads Qt's Korean qtbase translation from the first of two folders that holds it, and installs
 * it for the whole application.
 */
#include "qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool hostInstallQtTranslation(QObject* owner) {
    const QStringList dirs{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Resources/translations")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
    };
    auto* translator = new QTranslator(owner);
    for (const QString& dir : dirs) {
        if (translator->load(QLocale(QLocale::Korean), QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    // When no folder has the file, nothing is installed and the translator goes.
    delete translator;
    return false;
}
