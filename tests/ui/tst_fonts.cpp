/*
 * Checks that fonts from the MiFont catalog are registered with Qt's font database only when one
 * of them is loaded. It also checks that each family, at each of its weights, resolves to a family
 * read from its own files and covers Hangul. The data function gives one row per catalog entry,
 * named by family and carrying the key that MiFont::from takes.
 */
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>

#include "theme/mi_font.h"

// Every catalog family is drawn from its own shipped files, never from a
// substitute the font database picked instead.
class FontsTest : public QObject {
    Q_OBJECT
  private slots:
    void aFamilyIsRegisteredOnlyOnceALookChoosesIt() {
        const MiFont gaegu = MiFont::from(QStringLiteral("gaegu"));
        MiFont::loadShipped();
        // loadShipped leaves Gaegu out of the database, and fileFamilies reports nothing for it
        // until load registers its files; after that the name shows up in both places.
        // MiFont::from before loadShipped only looks the entry up.
        QVERIFY(!QFontDatabase::families().contains(QStringLiteral("Gaegu")));
        QVERIFY(MiFont::fileFamilies(gaegu).isEmpty());
        MiFont::load(gaegu);
        QVERIFY(MiFont::fileFamilies(gaegu).contains(QStringLiteral("Gaegu")));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Gaegu")));
    }

    void everyCatalogFamilyResolvesToItsFiles_data() {
        QTest::addColumn<QString>("key");
        for (const MiFont& font : MiFont::all())
            QTest::newRow(qPrintable(font.family)) << font.key;
    }

    void everyCatalogFamilyResolvesToItsFiles() {
        QFETCH(QString, key);
        const MiFont font = MiFont::from(key);
        MiFont::load(font);
        // Neither Debian nor the npm registry packages these three.
        for (const char* missing : {"Dokdo", "JejuGothic", "JejuHallasan"})
            if (font.family == QLatin1String(missing))
                QEXPECT_FAIL("", "no font files to be had for this family", Abort);
        // For the three families named above, QEXPECT_FAIL with Abort turns the first failed check
        // into an expected failure and ends that row there.
        const QStringList shipped = MiFont::fileFamilies(font);
        QVERIFY2(!shipped.isEmpty(), "no font files registered");

        for (int weight : font.weights) {
            QFont probe;
            probe.setFamilies({font.family});
            probe.setWeight(QFont::Weight(weight));
            // QFontInfo reports the font the database actually matched, so a substitute shows up
            // as a family outside shipped or as a different weight.
            const QFontInfo info(probe);
            QVERIFY2(shipped.contains(info.family()),
                     qPrintable(QStringLiteral("resolved to %1, not one of %2")
                                    .arg(info.family(), shipped.join(QStringLiteral(", ")))));
            QCOMPARE(info.weight(), weight);
            // The merged files hold the Hangul syllables, not only Latin.
            QVERIFY(QFontMetrics(probe).inFontUcs4(U'가'));
            QVERIFY(QFontMetrics(probe).inFontUcs4(U'한'));
        }
    }
};

QTEST_MAIN(FontsTest)
#include "tst_fonts.moc"
