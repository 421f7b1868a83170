/*
 * Tests how MiLook is read from a stored JSON appearance value, that the font and theme-pack
 * catalogs are complete and consistent, and how lookProvider follows the signed-in user. Each look
 * is flattened to one line by describe and compared as text, so a failure shows every field at
 * once. The provider tests override the auth state and the appearance source in a
 * state::Container; the source is answered by the answer coroutine, which can wait, throw, or
 * return nothing, a bad object or a full one.
 */
#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <state/state.h>

#include "auth/auth_providers.h"
#include "theme/appearance.h"

namespace {
// One line per look: pack|accent|font|mode|light mood|dark mood|size|weight.
QString describe(const MiLook& l) {
    // A missing theme pack prints as "-"; every other field always has a value and goes through
    // miName, or the key for the font.
    return QStringList{l.themePack ? l.themePack->id : QStringLiteral("-"),
                       miName(l.accent),
                       l.font->key,
                       miName(l.mode),
                       miName(l.lightMood),
                       miName(l.darkMood),
                       miName(l.reading.textSize),
                       miName(l.reading.textWeight)}
        .join(QLatin1Char('|'));
}
// Every field at its default; the mode is system, which an empty object gives but a non-empty one
// without a valid mode does not.
const QString kDefault = QStringLiteral("-|coral|cute_all|system|cream|dusk|m|normal");

QJsonValue json(const char* text) {
    // Wrapping the text in brackets lets a bare value such as null or a string be parsed, since
    // only an array or object may stand at the top level; element 0 unwraps it.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

supabase::AuthState signedIn(const QString& userId) {
    supabase::Session session;
    session.accessToken = QStringLiteral("a");
    session.refreshToken = QStringLiteral("r");
    session.user.id = userId;
    return {supabase::AuthChangeEvent::SignedIn, session};
}

using Stored = std::optional<QJsonObject>;

// The stored appearance as the source answers it; a free coroutine, so
// nothing it uses lives in a lambda's captures.
QCoro::Task<Stored> answer(QString behaviour) {
    // The "slow " prefix waits 10 ms first, then the rest of the text picks the answer, so "slow
    // full" behaves as "full" after the wait.
    if (behaviour.startsWith(QLatin1String("slow "))) {
        // A real query suspends; the provider must survive the wait.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(10);
        co_await timer;
        // Drops the five characters of "slow ".
        behaviour = behaviour.mid(5);
    }
    if (behaviour == QLatin1String("throw"))
        throw std::runtime_error("network down");
    if (behaviour == QLatin1String("empty"))
        co_return QJsonObject{};
    if (behaviour == QLatin1String("bad"))
        co_return json(R"({"accent": "rose", "text_weight": 1})").toObject();
    if (behaviour == QLatin1String("full"))
        co_return json(R"({"theme_pack": "ocean_breeze", "accent": "ocean", "font": "pretendard",
                           "mode": "dark", "light_mood": "sky", "dark_mood": "midnight",
                           "text_size": "s", "text_weight": "thin"})")
            .toObject();
    // u1 and u2 are the user ids the recompute test passes as behaviours, giving each user a
    // different accent.
    if (behaviour == QLatin1String("u1"))
        co_return QJsonObject{{QStringLiteral("accent"), QStringLiteral("rose")}};
    if (behaviour == QLatin1String("u2"))
        co_return QJsonObject{{QStringLiteral("accent"), QStringLiteral("sage")}};
    // Any other text, such as "none", means nothing is stored.
    co_return std::nullopt;
}
} // namespace

class LookTest : public QObject {
    Q_OBJECT
  private slots:
    void readsTheStoredObject_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("look");

        // Only an object with no keys at all keeps mode system; once any key is present, a missing
        // or unknown mode reads as light.
        QTest::newRow("no keys: the default look, mode system") << "{}" << kDefault;
        QTest::newRow("not an object") << "[\"accent\", \"rose\"]" << kDefault;
        QTest::newRow("null") << "null" << kDefault;
        QTest::newRow("only an accent: mode light") << R"({"accent": "rose"})"
                                                    << "-|rose|cute_all|light|cream|dusk|m|normal";
        // Leading and trailing whitespace, a newline included, is trimmed before matching.
        QTest::newRow("trimmed") << R"({"accent": "  ocean\n", "mode": " dark "})"
                                 << "-|ocean|cute_all|dark|cream|dusk|m|normal";
        // "Ocean", "Dark" and "Gaegu" match nothing, yet keys are present, so the mode falls to
        // light.
        QTest::newRow("names are case-sensitive") << R"({"accent": "Ocean", "mode": "Dark", "font": "Gaegu"})"
                                                  << "-|coral|cute_all|light|cream|dusk|m|normal";
        QTest::newRow("mode system") << R"({"mode": "system"})"
                                     << "-|coral|cute_all|system|cream|dusk|m|normal";
        QTest::newRow("unknown mode: light") << R"({"mode": "auto", "accent": "sage"})"
                                             << "-|sage|cute_all|light|cream|dusk|m|normal";
        // A JSON null counts as empty text that matches nothing and falls back, not as a wrong
        // type that voids the look.
        QTest::newRow("null values read as empty") << R"({"mode": null, "accent": null, "font": null})"
                                                   << "-|coral|cute_all|light|cream|dusk|m|normal";
        // The accent and mode here are valid, but the numeric text_size discards them too.
        QTest::newRow("a number voids the whole look")
            << R"({"accent": "rose", "mode": "dark", "text_size": 3})" << kDefault;
        QTest::newRow("a bool voids the whole look") << R"({"accent": true})" << kDefault;
        QTest::newRow("an object voids the whole look") << R"({"font": {"key": "gaegu"}})" << kDefault;
        // Type checks apply only to the eight known keys.
        QTest::newRow("non-text outside the eight keys is ignored")
            << R"({"accent": "amber", "version": 3, "extra": [1]})"
            << "-|amber|cute_all|light|cream|dusk|m|normal";
        QTest::newRow("empty and unknown fonts") << R"({"font": "", "accent": "clay"})"
                                                 << "-|clay|cute_all|light|cream|dusk|m|normal";
        QTest::newRow("font outside the catalog") << R"({"font": "comic_sans"})"
                                                  << "-|coral|cute_all|light|cream|dusk|m|normal";
        // The pack leaves the other fields alone: the moods stay cream and dusk.
        QTest::newRow("a pack sets only the pack") << R"({"theme_pack": "first_snow", "accent": "rose"})"
                                                   << "first_snow|rose|cute_all|light|cream|dusk|m|normal";
        QTest::newRow("unknown pack") << R"({"theme_pack": "autumn"})"
                                      << "-|coral|cute_all|light|cream|dusk|m|normal";
        // A dark mood in the light slot is kept as given.
        QTest::newRow("moods are not matched to brightness") << R"({"light_mood": "midnight", "dark_mood": "cream"})"
                                                             << "-|coral|cute_all|light|midnight|cream|m|normal";
        QTest::newRow("unknown moods fall back per slot") << R"({"light_mood": "beige", "dark_mood": "noir"})"
                                                          << "-|coral|cute_all|light|cream|dusk|m|normal";
        QTest::newRow("unknown reading") << R"({"text_size": "xxl", "text_weight": "heavy"})"
                                         << "-|coral|cute_all|light|cream|dusk|m|normal";
        QTest::newRow("every key") << R"({"theme_pack": "starry_sky", "accent": "clay", "font": "gaegu",
                                          "mode": "dark", "light_mood": "lilac", "dark_mood": "neon",
                                          "text_size": "xl", "text_weight": "bold"})"
                                   << "starry_sky|clay|gaegu|dark|lilac|neon|xl|bold";
    }

    void readsTheStoredObject() {
        QFETCH(QString, stored);
        QFETCH(QString, look);
        // fromStored takes any JSON value, so the object, array and null rows all go through the
        // same call.
        QCOMPARE(describe(MiLook::fromStored(json(stored.toUtf8().constData()))), look);
    }

    void catalogsAreComplete() {
        // The count and spot values pin the catalog's size and order; the loop requires every font
        // to list at least one weight, in ascending order.
        QCOMPARE(MiFont::all().size(), 27);
        QCOMPARE(MiFont::from(QStringLiteral("nanum_gothic")).weights, (QList<int>{400, 700, 800}));
        QCOMPARE(MiFont::from(QStringLiteral("nanum_gothic")).family, QStringLiteral("NanumGothic"));
        QCOMPARE(MiFont::all().last().key, QStringLiteral("poor_story"));
        for (const MiFont& f : MiFont::all())
            QVERIFY2(!f.weights.isEmpty() && std::is_sorted(f.weights.begin(), f.weights.end()), qPrintable(f.key));

        QCOMPARE(MiThemePack::all().size(), 5);
        QSet<MiThemeScenery> sceneries;
        for (const MiThemePack& p : MiThemePack::all()) {
            // from returns a pointer into the catalog itself, so it must equal the listed entry's
            // address.
            QCOMPARE(MiThemePack::from(p.id), &p);
            QVERIFY(p.effect != MiThemeEffect::none && p.scenery != MiThemeScenery::none);
            // A pack's light mood must be light and its dark mood dark, unlike stored moods, which
            // are taken as given.
            QVERIFY(miBrightness(p.lightMood) == MiBrightness::light);
            QVERIFY(miBrightness(p.darkMood) == MiBrightness::dark);
            sceneries << p.scenery;
        }
        // Five packs and five distinct sceneries: no two packs share one.
        QCOMPARE(sceneries.size(), 5); // each pack its own scenery
    }

    void followsTheSourceOfTheSignedInUser_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("look");
        QTest::newRow("nothing stored") << "none" << kDefault;
        QTest::newRow("empty object") << "empty" << kDefault;
        QTest::newRow("source throws") << "throw" << kDefault;
        QTest::newRow("bad value") << "bad" << kDefault;
        QTest::newRow("full object") << "full"
                                     << "ocean_breeze|ocean|pretendard|dark|sky|midnight|s|thin";
        QTest::newRow("full object after a wait") << "slow full"
                                                  << "ocean_breeze|ocean|pretendard|dark|sky|midnight|s|thin";
        QTest::newRow("throws after a wait") << "slow throw" << kDefault;
    }

    void followsTheSourceOfTheSignedInUser() {
        QFETCH(QString, behaviour);
        QFETCH(QString, look);
        QStringList asked;
        // Records each user id the provider asks about and answers with the row's behaviour.
        MiAppearanceSource source = [&asked, behaviour](QString userId) {
            asked << userId;
            return answer(behaviour);
        };
        // Auth is fixed as signed in as u1 from the start, so the provider asks the source exactly
        // once.
        state::Container c({authStateProvider.overrideWithValue(
                                state::AsyncValue<supabase::AuthState>::data(signedIn(QStringLiteral("u1")))),
                            appearanceSourceProvider.overrideWithValue(source)});
        // The first read starts the asynchronous load; QTRY then polls until data is there.
        c.read(lookProvider);
        QTRY_VERIFY(c.read(lookProvider).isData());
        // A throwing source, with or without a wait, yields the default look rather than an error.
        QCOMPARE(describe(c.read(lookProvider).value()), look);
        QCOMPARE(asked, QStringList{QStringLiteral("u1")});
    }

    void recomputesOnlyWhenTheUserChanges() {
        // Set by the stream override, so the test can push auth states by hand.
        std::function<void(supabase::AuthState)> push;
        QStringList asked;
        MiAppearanceSource source = [&asked](QString userId) {
            asked << userId;
            return answer(userId);
        };
        state::Container c({authStateProvider.overrideWith([&push](const state::StreamRef<supabase::AuthState>& ref) {
                                push = [ref](supabase::AuthState s) { ref.push(std::move(s)); };
                            }),
                            appearanceSourceProvider.overrideWithValue(source)});
        auto accent = [&c] {
            const auto v = c.read(lookProvider);
            return v.isData() ? miName(v.value().accent) : QString();
        };

        // Reading lookProvider builds the auth stream and so sets push; the pushes below depend on
        // it.
        c.read(lookProvider); // subscribes to the auth stream
        // An initial state with no session is signed out: the default accent coral, and the source
        // is never asked.
        push({supabase::AuthChangeEvent::InitialSession, std::nullopt});
        QTRY_COMPARE(accent(), QStringLiteral("coral"));
        QVERIFY(asked.isEmpty()); // signed out: nothing is read

        push(signedIn(QStringLiteral("u1")));
        QTRY_COMPARE(accent(), QStringLiteral("rose"));
        // The token refresh for the same user and the switch to u2 are pushed back to back; the
        // final asked list shows the refresh caused no second read for u1.
        push({supabase::AuthChangeEvent::TokenRefreshed, signedIn(QStringLiteral("u1")).session});
        push(signedIn(QStringLiteral("u2")));
        QTRY_COMPARE(accent(), QStringLiteral("sage"));
        push({supabase::AuthChangeEvent::SignedOut, std::nullopt});
        // Signing out returns to the default look without asking the source.
        QTRY_COMPARE(accent(), QStringLiteral("coral"));
        // The whole look equals a default-constructed MiLook, not only its accent.
        QCOMPARE(c.read(lookProvider).value(), MiLook{});
        QCOMPARE(asked, (QStringList{QStringLiteral("u1"), QStringLiteral("u2")}));
    }
};

QTEST_MAIN(LookTest)
#include "tst_look.moc"
