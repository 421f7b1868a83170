// mireo_phone [--server URL] [--as me|partner] COMMAND: the partner's phone.
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include "phone.h"

namespace {
constexpr auto kDefaultServer = "http://127.0.0.1:54321";
constexpr auto kDefaultKey = "sb_publishable_mireoLocalDevelopmentKey_000000";

QCoro::Task<> runPhone(MiPhone* phone, QString who, QStringList command, int* exitCode) {
    try {
        co_await phone->signIn(who);
        const auto printed = co_await phone->run(command);
        std::printf("%s\n", printed.toUtf8().constData());
        *exitCode = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mireo_phone: %s\n", e.what());
        *exitCode = 1;
    }
    QCoreApplication::exit(*exitCode);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mireo_phone"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The partner's phone against the development server.\n\n"
        "Commands: link CODE | say TEXT | photo FILE… | stickers | sticker ID | react MESSAGE_ID EMOJI |\n"
        "          read | edit MESSAGE_ID TEXT | delete MESSAGE_ID | look KEY=VALUE… | assistant on|off [NAME]\n"
        "Commands that create rows print their ids, one a line; stickers lists the ids sticker takes."));
    parser.addHelpOption();
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Server URL."), QStringLiteral("URL"),
                                    QString::fromLatin1(kDefaultServer));
    const QCommandLineOption as(QStringLiteral("as"),
                                QStringLiteral("Act as me or partner (default partner; link confirms as me)."),
                                QStringLiteral("who"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Publishable key."), QStringLiteral("KEY"),
                                 QString::fromLatin1(kDefaultKey));
    parser.addOptions({server, as, key});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do, with its arguments."));
    parser.process(app);

    const auto command = parser.positionalArguments();
    if (command.isEmpty())
        parser.showHelp(2);
    auto who = parser.value(as);
    if (who.isEmpty())
        who = command.first() == QStringLiteral("link") ? QStringLiteral("me") : QStringLiteral("partner");
    if (who != QStringLiteral("me") && who != QStringLiteral("partner")) {
        std::fprintf(stderr, "mireo_phone: --as takes me or partner\n");
        return 2;
    }

    auto phone = std::make_unique<MiPhone>(QUrl(parser.value(server)), parser.value(key));
    int exitCode = 1;
    QTimer::singleShot(0, phone.get(),
                       [&phone, who, command, &exitCode] { runPhone(phone.get(), who, command, &exitCode); });
    const int result = app.exec();
    // The client hands its network manager to deleteLater(); let it go while Qt still runs.
    phone.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
