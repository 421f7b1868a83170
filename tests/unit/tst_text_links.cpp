/*
 * Checks the chat link finder against a table of message texts. Each row lists, in order, the
 * stretches of text that must become links, and the test rebuilds those stretches from each link's
 * start and length. Every found link must also open exactly the URL its shown text parses to, with
 * only http, https or mailto allowed. A second table gives the finder about a megabyte of failing
 * schemes and brackets, and a last test checks the lookup of the link under a character position.
 */
#include <QTest>

#include "chat/text_links.h"

// What of a message's text opens on a click, and exactly what it opens.
class TextLinksTest : public QObject {
    Q_OBJECT
  private slots:
    void findsTheAddressesAsShown_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links"); // the linked stretches of the text, in order

        // QTest::newRow must be called inside the _data function so the rows attach to
        // findsTheAddressesAsShown; the lambda only shortens each row to a name, a text and its
        // expected links.
        auto row = [](const char* name, const QString& text, const QStringList& links) {
            QTest::newRow(name) << text << links;
        };
        row("plain", QStringLiteral("https://example.com"), {QStringLiteral("https://example.com")});
        row("http with path and query", QStringLiteral("see http://a.example/x/y?q=1&r=2#top ok"),
            {QStringLiteral("http://a.example/x/y?q=1&r=2#top")});
        row("two", QStringLiteral("https://a.example and https://b.example"),
            {QStringLiteral("https://a.example"), QStringLiteral("https://b.example")});
        // A sentence's closing punctuation is left out of the link, while a '?' that opens a
        // query, as in "?q=1" above, stays in.
        row("full stop", QStringLiteral("Look: https://example.com."), {QStringLiteral("https://example.com")});
        row("sentence punctuation", QStringLiteral("https://example.com/a?! https://example.com/b, x"),
            {QStringLiteral("https://example.com/a"), QStringLiteral("https://example.com/b")});
        // Quotes around an address are not part of it.
        row("quoted", QStringLiteral("'https://example.com/q'"), {QStringLiteral("https://example.com/q")});
        // Hangul glued to the end of the path ends the link at the path.
        row("korean after", QStringLiteral("주소는 https://mireo.example/help에서 봐"),
            {QStringLiteral("https://mireo.example/help")});
        // Hangul glued before the scheme does not stop the link from starting at the scheme.
        row("korean before", QStringLiteral("여기https://example.com 좋아"), {QStringLiteral("https://example.com")});
        row("korean punctuation", QStringLiteral("https://example.com。 좋아"),
            {QStringLiteral("https://example.com")});
        // A closer with no opener inside the link is dropped.
        row("in parentheses", QStringLiteral("(https://example.com/x)"), {QStringLiteral("https://example.com/x")});
        // A pair opened inside the path, as in "Foo_(bar)", is kept whole, while the sentence's
        // own ")." after it is dropped.
        row("parentheses inside", QStringLiteral("(see https://en.example/wiki/Foo_(bar))."),
            {QStringLiteral("https://en.example/wiki/Foo_(bar)")});
        row("brackets", QStringLiteral("[https://example.com/a]"), {QStringLiteral("https://example.com/a")});
        row("angle brackets", QStringLiteral("<https://example.com/a>"), {QStringLiteral("https://example.com/a")});
        row("uppercase scheme", QStringLiteral("HTTPS://EXAMPLE.COM/Path"),
            {QStringLiteral("HTTPS://EXAMPLE.COM/Path")});
        row("mixed case scheme", QStringLiteral("Http://example.com"), {QStringLiteral("Http://example.com")});
        row("mailto", QStringLiteral("메일은 mailto:me@example.com 로"), {QStringLiteral("mailto:me@example.com")});
        row("mailto uppercase with subject", QStringLiteral("MAILTO:me@example.com?subject=hi."),
            {QStringLiteral("MAILTO:me@example.com?subject=hi")});
        row("newline ends it", QStringLiteral("https://example.com/a\nnext"),
            {QStringLiteral("https://example.com/a")});
        // Rows expecting no link: a scheme with nothing after it, an authority with no usable
        // host, and mailto without both a name and a domain.
        row("scheme only", QStringLiteral("https:// 는 안 돼"), {});
        row("no host", QStringLiteral("http://./ http://:80/"), {});
        row("mailto without address", QStringLiteral("mailto: mailto:nobody mailto:@example.com"), {});
        row("javascript", QStringLiteral("javascript:alert(1)"), {});
        // The javascript: text is never linked, but an https address inside its argument still is,
        // ending before the closing quote.
        row("javascript wrapping an address", QStringLiteral("javascript:open('https://example.com')"),
            {QStringLiteral("https://example.com")});
        row("file", QStringLiteral("file:///etc/passwd"), {});
        row("data", QStringLiteral("data:text/html,<b>hi</b>"), {});
        row("ftp", QStringLiteral("ftp://example.com/file"), {});
        row("custom scheme", QStringLiteral("mireo://open/chat"), {});
        // A scheme only counts at the start of a word, so "xhttps" and "web+https" produce
        // nothing.
        row("scheme glued to a word", QStringLiteral("xhttps://example.com web+https://example.com"), {});
        row("no scheme", QStringLiteral("www.example.com example.com"), {});
        // Failed "mailto:" attempts do not swallow what follows; the http address after them is
        // still found.
        row("after failed schemes", QStringLiteral("mailto:mailto:http://a.example/x"),
            {QStringLiteral("http://a.example/x")});
        row("failed host, then an address", QStringLiteral("http://(https://a.example/(x)))"),
            {QStringLiteral("https://a.example/(x)")});
        // Brackets opened before the scheme do not balance closers after the address, so all three
        // trailing ')' are dropped.
        row("brackets opened before the scheme", QStringLiteral("((https://a.example/x)))"),
            {QStringLiteral("https://a.example/x")});
        // The balanced "[x]" and "(y)" stay; the unmatched "]", ")" and ";" go.
        row("square and round closers", QStringLiteral("https://a.example/[x](y)]);"),
            {QStringLiteral("https://a.example/[x](y)")});
        // mailto followed by a slash is not treated as an address.
        row("mailto with a path", QStringLiteral("mailto:/me@example.com"), {});
        // A null QString must give an empty list.
        row("empty", QString(), {});
    }
    void findsTheAddressesAsShown() {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QStringList found;
        // Collecting the shown stretches lets the last comparison check the number, order and
        // exact bounds of the links at once.
        for (const auto& link : miFindLinks(text)) {
            const QString shown = text.mid(link.start, link.length);
            found << shown;
            // What opens is what the text shows.
            QCOMPARE(link.url, QUrl(shown));
            // This holds for every link found, not just those the row expects.
            QVERIFY(QStringList({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")})
                        .contains(link.url.scheme()));
        }
        QCOMPARE(found, links);
    }

    // Texts the partner could send to stall the window: every scheme fails
    // and each address trails a long run of brackets. The finder makes one
    // pass, so a megabyte of them finishes well within the test's time; a
    // finder that rescans per scheme or per bracket would take minutes.
    void aMegabyteOfHostileTextIsReadInOnePass_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        // 1 << 20 = 1,048,576, counted in QString UTF-16 units rather than bytes.
        constexpr int kMiB = 1 << 20;
        auto repeated = [](const QString& piece, int size) {
            QString out;
            // The loop can overshoot by less than one piece, so this reservation covers the whole
            // result.
            out.reserve(size + piece.size());
            // Whole pieces are appended until the size is reached, so the text always ends on a
            // complete piece; "mailto:" is 7 units, so half a MiB (524,288) becomes 74,899 pieces,
            // or 524,293 units.
            while (out.size() < size)
                out += piece;
            return out;
        };
        QTest::newRow("failed mail schemes, then closers")
            << repeated(QStringLiteral("mailto:"), kMiB / 2) + QStringLiteral("https://a.example/x") +
                   QString(kMiB / 2, QLatin1Char(')'))
            << QStringList{QStringLiteral("https://a.example/x")};
        QTest::newRow("opened hosts, then as many closers")
            << repeated(QStringLiteral("http://("), kMiB / 2) + QString(kMiB / 2 / 8, QLatin1Char(')')) +
                   QStringLiteral(" https://b.example")
            << QStringList{QStringLiteral("https://b.example")};
        // Exactly one of the 1,048,576 closers balances "(x" and stays in the link; the rest are
        // dropped.
        QTest::newRow("one address, a megabyte of closers")
            << QStringLiteral("https://a.example/(x") + QString(kMiB, QLatin1Char(')'))
            << QStringList{QStringLiteral("https://a.example/(x)")};
        // Each 16-unit piece holds two schemes that fail at an '@', repeated 65,536 times before
        // the one valid address.
        QTest::newRow("schemes and at signs")
            << repeated(QStringLiteral("mailto:@http://@"), kMiB) + QStringLiteral(" mailto:me@example.com")
            << QStringList{QStringLiteral("mailto:me@example.com")};
    }
    void aMegabyteOfHostileTextIsReadInOnePass() {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QStringList found;
        for (const auto& link : miFindLinks(text))
            found << text.mid(link.start, link.length);
        QCOMPARE(found, links);
    }

    void findsTheLinkUnderAPosition() {
        const QString text = QStringLiteral("가 https://example.com 나");
        const auto links = miFindLinks(text);
        QCOMPARE(links.size(), 1);
        // Index 1 is the space before the link.
        QCOMPARE(miLinkAt(links, 1), nullptr);
        QCOMPARE(miLinkAt(links, 2), &links.first());
        // 2 + 18 = 20 is the link's last character and 21 the space after it; miLinkAt returns a
        // pointer into the list passed in, so it is compared by address with the first element.
        QCOMPARE(miLinkAt(links, 2 + 18), &links.first());
        QCOMPARE(miLinkAt(links, 2 + 19), nullptr);
    }
};

// The tests run without any application object.
QTEST_APPLESS_MAIN(TextLinksTest)
#include "tst_text_links.moc"
