// The sticker catalog as the backend sends it: ids, URLs, skipped rows and
// rows that spoil the whole catalog.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "chat/models.h"
#include "chat/stickers.h"

namespace {
// Rows are written with "@@" for "//": moc takes "//" inside a raw string for a comment.
QByteArray unmask(const char* text) {
    return QByteArray(text).replace("@@", "//");
}
QJsonValue json(const char* text) {
    const auto doc = QJsonDocument::fromJson(unmask(text));
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}
} // namespace

class StickersTest : public QObject {
    Q_OBJECT
  private slots:
    // One row; `ids` and `urls` joined by spaces, both empty when the row gives no pack.
    void fromRow_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("ids");
        QTest::addColumn<QString>("urls");
        QTest::addColumn<QString>("name");
        const auto add = [](const char* tag, const char* row, const char* ids, const char* urls, const char* name) {
            QTest::newRow(tag) << QString::fromUtf8(unmask(row)) << QString::fromUtf8(ids) << QString::fromUtf8(urls)
                               << QString::fromUtf8(name);
        };
        add("png suffix dropped from the id",
            R"({"id":"p","base_url":"https:@@cdn/p","stickers":[{"file":"heart.png","label":"하트"}],"name":"토끼"})",
            "p/heart", "https://cdn/p/heart.png", "토끼");
        add("upper-case suffix kept", R"({"id":"p","base_url":"https:@@cdn/p","stickers":[{"file":"heart.PNG"}]})",
            "p/heart.PNG", "https://cdn/p/heart.PNG", "p");
        add("only one suffix dropped", R"({"id":"p","base_url":"https:@@cdn/p","stickers":[{"file":"a.png.png"}]})",
            "p/a.png", "https://cdn/p/a.png.png", "p");
        add("one trailing slash trimmed", R"({"id":"p","base_url":"https:@@cdn/p/","stickers":[{"file":"a.png"}]})",
            "p/a", "https://cdn/p/a.png", "p");
        add("of two slashes one kept", R"({"id":"p","base_url":"https:@@cdn/p//","stickers":[{"file":"a.png"}]})",
            "p/a", "https://cdn/p//a.png", "p");
        add("null name is the id", R"({"id":"p","base_url":"b","stickers":[{"file":"a"}],"name":null})", "p/a", "b/a",
            "p");
        add("unusable elements skipped, order kept",
            R"({"id":"p","base_url":"b","stickers":[{"file":"z.png"},{"label":"x"},"a.png",{"file":3},{"file":"y.png"}]})",
            "p/z p/y", "b/z.png b/y.png", "p");
        add("no id", R"({"base_url":"b","stickers":[{"file":"a.png"}]})", "", "", "");
        add("empty id", R"({"id":"","base_url":"b","stickers":[{"file":"a.png"}]})", "", "", "");
        add("numeric id", R"({"id":7,"base_url":"b","stickers":[{"file":"a.png"}]})", "", "", "");
        add("no base URL", R"({"id":"p","stickers":[{"file":"a.png"}]})", "", "", "");
        add("base URL only a slash", R"({"id":"p","base_url":"/","stickers":[{"file":"a.png"}]})", "", "", "");
        add("no stickers", R"({"id":"p","base_url":"b"})", "", "", "");
        add("no usable sticker", R"({"id":"p","base_url":"b","stickers":[{"label":"x"},{"file":null}]})", "", "", "");
        // Rows that lack something are skipped before a later value is checked.
        add("no id, bad base URL", R"({"base_url":5,"stickers":[{"file":"a.png"}]})", "", "", "");
        add("no stickers, bad name", R"({"id":"p","base_url":"b","stickers":[],"name":5})", "", "", "");
    }
    void fromRow() {
        QFETCH(QString, row);
        QFETCH(QString, ids);
        QFETCH(QString, urls);
        QFETCH(QString, name);
        const auto pack = MiStickerPack::fromRow(QJsonDocument::fromJson(row.toUtf8()).object());
        if (ids.isEmpty()) {
            QVERIFY(!pack);
            return;
        }
        QVERIFY(pack);
        QStringList gotIds;
        QStringList gotUrls;
        for (const auto& s : pack->stickers) {
            gotIds << s.id;
            gotUrls << s.url;
        }
        QCOMPARE(gotIds.join(QLatin1Char(' ')), ids);
        QCOMPARE(gotUrls.join(QLatin1Char(' ')), urls);
        QCOMPARE(pack->name, name);
    }

    // A present value of the wrong kind fails the row, and with it the catalog.
    void wrongKindFailsTheRow_data() {
        QTest::addColumn<QString>("row");
        const auto add = [](const char* tag, const char* row) { QTest::newRow(tag) << QString::fromUtf8(row); };
        add("numeric name", R"({"id":"p","base_url":"b","stickers":[{"file":"a.png"}],"name":3})");
        add("base URL object", R"({"id":"p","base_url":{},"stickers":[{"file":"a.png"}]})");
        add("stickers object", R"({"id":"p","base_url":"b","stickers":{"file":"a.png"}})");
        add("numeric label", R"({"id":"p","base_url":"b","stickers":[{"file":"a.png","label":1}]})");
    }
    void wrongKindFailsTheRow() {
        QFETCH(QString, row);
        QVERIFY_THROWS_EXCEPTION(MiDecodeError,
                                 (void)MiStickerPack::fromRow(QJsonDocument::fromJson(row.toUtf8()).object()));
    }

    void catalogSkipsRowsButFailsWhole() {
        const auto packs = miStickerPacksFromRows(json(R"([
            {"id":"a","base_url":"b","stickers":[{"file":"1.png"}],"name":"가"},
            {"id":"skip","base_url":"b","stickers":[{"label":"no file"}]},
            {"id":"c","base_url":"b","stickers":[{"file":"2.png"}]}])"));
        QCOMPARE(packs.size(), 2);
        QCOMPARE(packs[0].id, QStringLiteral("a"));
        QCOMPARE(packs[1].id, QStringLiteral("c"));

        QVERIFY_THROWS_EXCEPTION(MiDecodeError, (void)miStickerPacksFromRows(json(R"([
            {"id":"a","base_url":"b","stickers":[{"file":"1.png"}]},
            {"id":"c","base_url":"b","stickers":[{"file":"2.png"}],"name":12}])")));
        QVERIFY_THROWS_EXCEPTION(MiDecodeError, (void)miStickerPacksFromRows(json(R"({"id":"a"})")));
        QVERIFY_THROWS_EXCEPTION(MiDecodeError, (void)miStickerPacksFromRows(json(R"([1])")));
    }

    void lookupFindsTheFirstMatch() {
        const auto packs = miStickerPacksFromRows(json(R"([
            {"id":"a","base_url":"https:@@one","stickers":[{"file":"x.png"},{"file":"y.png"}]},
            {"id":"b","base_url":"https:@@two","stickers":[{"file":"x.png"}]},
            {"id":"a","base_url":"https:@@three","stickers":[{"file":"y.png"}]}])"));
        QCOMPARE(miStickerById(QStringLiteral("b/x"), packs)->url, QStringLiteral("https://two/x.png"));
        QCOMPARE(miStickerById(QStringLiteral("a/y"), packs)->url, QStringLiteral("https://one/y.png"));
        QVERIFY(!miStickerById(QStringLiteral("c/x"), packs));
        QVERIFY(!miStickerById(QStringLiteral("a/x.png"), packs));
        QVERIFY(!miStickerById(std::nullopt, packs));
        QVERIFY(!miStickerById(QStringLiteral("a/x"), {}));
    }

    // The catalog names the addresses; only web addresses are fetched.
    void onlyWebAddressesAreLoaded() {
        QCOMPARE(MiSticker({QStringLiteral("p/a"), QStringLiteral("https://cdn/p/a.png")}).imageUrl(),
                 QUrl(QStringLiteral("https://cdn/p/a.png")));
        QVERIFY(!MiSticker({QStringLiteral("p/a"), QStringLiteral("http://127.0.0.1:1/a.png")}).imageUrl().isEmpty());
        QVERIFY(MiSticker({QStringLiteral("p/a"), QStringLiteral("file:///etc/passwd")}).imageUrl().isEmpty());
        QVERIFY(MiSticker({QStringLiteral("p/a"), QStringLiteral("qrc:/a.png")}).imageUrl().isEmpty());
        QVERIFY(MiSticker({QStringLiteral("p/a"), QStringLiteral("relative/a.png")}).imageUrl().isEmpty());
    }
};

QTEST_GUILESS_MAIN(StickersTest)
#include "tst_stickers.moc"
