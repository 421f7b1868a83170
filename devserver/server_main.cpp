// mireo_devserver: a Supabase-compatible development backend on one local port.
#include "database.h"
#include "demo_seed.h"
#include "dev_context.h"
#include "dev_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Used when --port is not given.
constexpr quint16 kDefaultPort = 54321;
constexpr auto kDefaultKey = "sb_publishable_mireoLocalDevelopmentKey_000000";

// Fills 32 bytes from the system generator and returns them as 64 hex characters.
QByteArray randomSecret() {
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toHex();
}

// The signing key is never built in: taken from the command line, or made once
// and kept beside the data (readable by the owner only).
QByteArray loadOrCreateSecret(const QString& dataDir) {
    // With no data directory (--memory), a fresh secret is made on each run and nothing is kept
    // across runs.
    if (dataDir.isEmpty())
        return randomSecret();
    QFile file(QDir(dataDir).filePath(u"jwt_secret"_s));
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray s = file.readAll().trimmed();
        // A stored secret shorter than 32 bytes after trimming is replaced. The file is closed
        // first so it can be reopened for writing.
        if (s.size() >= 32)
            return s;
        file.close();
    }
    QByteArray s = randomSecret();
    // Permissions are narrowed right after opening. If opening fails, the secret still serves this
    // run but is not kept.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(s);
    }
    return s;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Must be set before writableLocation below, which builds the default data directory from the
    // application name.
    QCoreApplication::setApplicationName(u"mireo_devserver"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Supabase-compatible development server for Mireon"_s);
    parser.addHelpOption();
    const QCommandLineOption port(u"port"_s, u"Port on 127.0.0.1 (0 picks a free one)."_s, u"N"_s,
                                  QString::number(kDefaultPort));
    const QCommandLineOption data(u"data"_s, u"Keep the database in DIR."_s, u"DIR"_s);
    const QCommandLineOption memory(u"memory"_s, u"Keep everything in memory."_s);
    const QCommandLineOption demo(u"demo"_s, u"Seed the demo couple (implies --dev-api)."_s);
    const QCommandLineOption devApi(u"dev-api"_s, u"Enable the /_dev/ endpoints."_s);
    const QCommandLineOption anonKey(u"anon-key"_s, u"The publishable key clients must send."_s, u"KEY"_s,
                                     QString::fromLatin1(kDefaultKey));
    const QCommandLineOption jwtSecret(u"jwt-secret"_s, u"HS256 signing secret."_s, u"SECRET"_s);
    parser.addOptions({port, data, memory, demo, devApi, anonKey, jwtSecret});
    parser.process(app);

    bool portOk = false;
    const uint portValue = parser.value(port).toUInt(&portOk);
    // Port 0 passes and lets the system choose a port. Usage errors exit with 2, runtime failures
    // with 1.
    if (!portOk || portValue > 65535) {
        std::fprintf(stderr, "mireo_devserver: --port needs a number from 0 to 65535\n");
        return 2;
    }
    if (parser.isSet(data) && parser.isSet(memory)) {
        std::fprintf(stderr, "mireo_devserver: use either --data or --memory\n");
        return 2;
    }
    QString dataDir;
    if (!parser.isSet(memory)) {
        dataDir = parser.isSet(data) ? parser.value(data)
                                     : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (!QDir().mkpath(dataDir)) {
            std::fprintf(stderr, "mireo_devserver: cannot create %s\n", qPrintable(dataDir));
            return 1;
        }
    }

    MiDatabase db;
    QString error;
    // The empty path is what --memory leaves.
    if (!db.open(dataDir.isEmpty() ? QString() : QDir(dataDir).filePath(u"mireo.sqlite3"_s), &error)) {
        std::fprintf(stderr, "mireo_devserver: cannot open the database: %s\n", qPrintable(error));
        return 1;
    }

    MiDevConfig config;
    config.anonKey = parser.value(anonKey);
    config.devApi = parser.isSet(devApi) || parser.isSet(demo);
    // A --jwt-secret value is used as given, with no length check, and is not written to disk.
    const QByteArray secret = parser.isSet(jwtSecret) ? parser.value(jwtSecret).toUtf8() : loadOrCreateSecret(dataDir);
    MiDevContext ctx(db, secret, config);
    MiDevServer server(ctx);

    // listen returns the port actually bound, or 0 on failure. baseUrl is filled in only
    // afterwards, because with --port 0 the real port is known only now.
    const quint16 bound = server.listen(QHostAddress::LocalHost, quint16(portValue));
    if (bound == 0) {
        std::fprintf(stderr, "mireo_devserver: cannot listen on 127.0.0.1:%u\n", portValue);
        return 1;
    }
    ctx.config.baseUrl = u"http://127.0.0.1:%1"_s.arg(bound);
    // Seeding happens only while meta user.me is empty, so a kept database is seeded once, and
    // every other start calls rebaseStickers instead. Both run after baseUrl holds the bound port.
    if (parser.isSet(demo) && db.meta(u"user.me"_s).isEmpty())
        MiDemoSeed::seed(ctx);
    else
        MiDemoSeed::rebaseStickers(ctx);

    std::printf("listening on http://127.0.0.1:%u\n", unsigned(bound));
    // Flushed at once, because stdout is usually buffered when piped and app.exec() does not
    // return until the event loop quits.
    std::fflush(stdout);
    return app.exec();
}
