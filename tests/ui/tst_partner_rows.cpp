// What the partner writes into rows is data, never an address or markup.
// Rows go in through the development server as the partner's phone would
// put them there; the chat screen runs against it as real widgets.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>

#include <state/state.h>
#include <supabase/client.h>
#include <ui/indexed_list_view.h>

#include "app_fixture.h"
#include "chat/chat_screen.h"
#include "chat/widgets/chat_thread.h"
#include "chat/widgets/media_view.h"
#include "chat/widgets/message_bubble.h"

namespace {
constexpr int kServerWait = 15000;
// Every hostile path carries this mark, so any request made for one shows in the server's log.
const QString kMark = QStringLiteral("mireo-bad");

/// The characters a user sees for `text` shown in `format`, as QLabel and QToolTip decide it.
QString shown(const QString& text, Qt::TextFormat format) {
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}
} // namespace

class PartnerRowsTest : public QObject, MiAppFixture {
    Q_OBJECT

    QString couple() const { return coupleId(); }
    QJsonArray requestLog() {
        const auto log = server.get(QStringLiteral("/_dev/requests"), {});
        [&] { QCOMPARE(log.status, 200); }();
        return log.array();
    }

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true); // the image cache's files
        QVERIFY(start());
    }
    void cleanup() {
        container.reset();
        client.reset();
    }

    // Close to a megabyte of text (the most the server takes in one row),
    // made of schemes that fail and brackets: the bubble lays out and
    // searches only its folded start, copying takes the whole text, and
    // "전체 보기" (a click, or Enter on the row) shows all of it.
    void aMegabyteFromThePartnerIsFoldedAndOpensWhole() {
        QString body;
        const QString piece = QStringLiteral("mailto:http://(https://a.example/x))) 가나다 ");
        const qsizetype pieceBytes = piece.toUtf8().size();
        for (qsizetype bytes = 0; bytes + pieceBytes < 1'040'000; bytes += pieceBytes)
            body += piece;
        clearMessages();
        QVERIFY(!partner().say(body).isEmpty());

        startApp();
        MiChatScreen screen(*container);
        screen.resize(800, 700);
        screen.show();
        QTRY_COMPARE_WITH_TIMEOUT(screen.page(), MiChatScreen::Page::conversation, kServerWait);
        auto* list = screen.listView();
        const MiMessageBubble* bubble = screen.bubbleAt(0);
        QVERIFY(bubble && bubble->folded());
        // What is laid out ends by the fold ("…" included), at a word's end.
        const int shownEnd = bubble->textPositionAt(QPointF(0, 1e6), true);
        QVERIFY2(shownEnd > MiMessageBubble::kFoldChars / 2 && shownEnd <= MiMessageBubble::kFoldChars + 1,
                 qPrintable(QString::number(shownEnd)));
        QVERIFY(!bubble->links().isEmpty());
        QVERIFY(bubble->links().last().start < MiMessageBubble::kFoldChars);

        // Dragged from a line in view to below the text's end, then copied:
        // the copy runs on past the fold to the end of the whole text.
        const QPoint origin = static_cast<MiChatThread*>(list->rows())->placedBubble(0, list->rowRect(0)).origin;
        const QRect more = bubble->showAllRect().translated(origin);
        QVERIFY(list->viewport()->rect().contains(more));
        const QPoint from(origin.x() + bubble->bodyRect().left() + MiMessageBubble::kPadH + 1,
                          list->viewport()->height() / 2);
        const int anchor = bubble->textPositionAt(from - origin, false);
        QVERIFY(anchor > 0);
        const QPoint below(more.right() + 20, more.center().y()); // under the last line: the text's end
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(list->viewport(), below);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, below);
        list->setFocus();
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), body.mid(anchor));

        // A click on "전체 보기" opens the whole text, read-only.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, more.center());
        QPlainTextEdit* full = nullptr;
        QTRY_VERIFY((full = screen.window()->findChild<QPlainTextEdit*>(QStringLiteral("miFullText"))));
        QVERIFY(full->isReadOnly());
        QCOMPARE(full->toPlainText(), body);
        QTest::keyClick(full, Qt::Key_Escape);
        QTRY_VERIFY(!screen.window()->findChild<QPlainTextEdit*>(QStringLiteral("miFullText")));

        // Enter on the current row opens it too.
        list->setFocus();
        list->setCurrentIndex(0);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(screen.window()->findChild<QPlainTextEdit*>(QStringLiteral("miFullText")));
        QVERIFY(list->rows()->accessibleText(0).size() < MiMessageBubble::kFoldChars + 200);
    }

    void aPhotoPathOutsideTheBucketIsNeverAskedForAndShowsTheFailure() {
        // One photo of the partner per kind of path that is no object of the
        // bucket; the last keeps a plain file but a climbing thumbnail.
        const QString c = couple();
        const QList<QPair<QString, QString>> paths{
            {c + QStringLiteral("/../../../../rest/v1/mireo-bad-climb"), QString()},
            {QStringLiteral("../mireo-bad-up.png"), QString()},
            {c + QStringLiteral("/./mireo-bad-dot.png"), QString()},
            {c + QStringLiteral("//mireo-bad-empty.png"), QString()},
            {QStringLiteral("/") + c + QStringLiteral("/mireo-bad-lead.png"), QString()},
            {c + QStringLiteral("\\..\\mireo-bad-back.png"), QString()},
            {QStringLiteral("https://evil.example/mireo-bad-scheme.png"), QString()},
            {c + QStringLiteral("/mireo-bad-ctl\x01.png"), QString()},
            {c + QStringLiteral("/photo.png"), c + QStringLiteral("/../mireo-bad-thumb.png")},
        };
        const auto made = server.post(
            QStringLiteral("/rest/v1/messages?select=id"),
            QJsonObject{{QStringLiteral("couple_id"), c},
                        {QStringLiteral("sender_id"), ids.value(QStringLiteral("partner"))},
                        {QStringLiteral("type"), QStringLiteral("image")}},
            partnerToken, {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
        QVERIFY2(made.status < 300, made.body.constData());
        QStringList shownPaths;
        for (const auto& [storage, thumb] : paths) {
            QJsonObject row{{QStringLiteral("message_id"), made.object().value(QStringLiteral("id"))},
                            {QStringLiteral("couple_id"), c},
                            {QStringLiteral("storage_path"), storage},
                            {QStringLiteral("width"), 300},
                            {QStringLiteral("height"), 200}};
            if (!thumb.isEmpty())
                row.insert(QStringLiteral("thumb_path"), thumb);
            const auto media = server.post(QStringLiteral("/rest/v1/message_media"), row, partnerToken);
            QVERIFY2(media.status < 300, media.body.constData());
            shownPaths.append(thumb.isEmpty() ? storage : thumb);
        }
        const qsizetype logBefore = requestLog().size();

        startApp();
        MiChatScreen screen(*container);
        screen.resize(800, 700);
        screen.show();
        QTRY_COMPARE_WITH_TIMEOUT(screen.page(), MiChatScreen::Page::conversation, kServerWait);
        const MiMessageBubble* bubble = screen.bubbleAt(0);
        QVERIFY(bubble && bubble->media());
        QCOMPARE(bubble->media()->shots().size(), paths.size());
        auto* thread = dynamic_cast<MiChatThread*>(screen.listView()->rows());
        QVERIFY(thread);
        for (const auto& path : shownPaths)
            QTRY_VERIFY2_WITH_TIMEOUT(thread->picture(path).failed, qPrintable(path), kServerWait);

        // The conversation was read through the server, and nothing was asked for any of the paths.
        const QJsonArray log = requestLog();
        QVERIFY(log.size() > logBefore);
        for (qsizetype i = logBefore; i < log.size(); ++i) {
            const QString path = log[i].toObject().value(QStringLiteral("path")).toString();
            const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
            QVERIFY2(!decoded.contains(kMark, Qt::CaseInsensitive), qPrintable(path));
        }
    }

    void namesHoldingMarkupShowAsWritten() {
        const QString nickname = QStringLiteral("<b>하늘</b>");
        const QString aiName = QStringLiteral("<i>모모</i>");
        const auto profile = server.request(
            "PATCH", QStringLiteral("/rest/v1/profiles?id=eq.") + ids.value(QStringLiteral("partner")).toString(),
            jsonBytes(QJsonObject{{QStringLiteral("nickname"), nickname}}), partnerToken,
            {{"Content-Type", "application/json"}});
        QVERIFY2(profile.status < 300, profile.body.constData());
        const auto persona = server.request(
            "PATCH", QStringLiteral("/rest/v1/couples?id=eq.") + couple(),
            jsonBytes(QJsonObject{{QStringLiteral("ai_persona"), QJsonObject{{QStringLiteral("name"), aiName}}},
                                  {QStringLiteral("ai_enabled"), true}}),
            partnerToken, {{"Content-Type", "application/json"}});
        QVERIFY2(persona.status < 300, persona.body.constData());

        startApp();
        MiChatScreen screen(*container);
        screen.show();
        for (const int width : {800, 1280}) { // the top bar, then the side pane
            screen.resize(width, 700);
            QTRY_COMPARE_WITH_TIMEOUT(screen.page(), MiChatScreen::Page::conversation, kServerWait);
            QTRY_VERIFY_WITH_TIMEOUT(screen.topBarTexts().contains(nickname), kServerWait);
            QApplication::processEvents();
            int labels = 0;
            for (const QLabel* label : screen.findChildren<QLabel*>()) {
                if (!label->isVisibleTo(&screen) || !label->text().contains(QStringLiteral("하늘")))
                    continue;
                ++labels;
                QCOMPARE(shown(label->text(), label->textFormat()), nickname);
            }
            QVERIFY2(labels > 0, "no label shows the partner's name");
            int nameTips = 0;
            int aiTips = 0;
            for (const QWidget* widget : screen.findChildren<QWidget*>()) {
                const QString tip = shown(widget->toolTip(), Qt::AutoText);
                if (tip.contains(QStringLiteral("하늘"))) {
                    ++nameTips;
                    QVERIFY2(tip.contains(nickname), qPrintable(tip));
                }
                if (tip.contains(QStringLiteral("모모"))) {
                    ++aiTips;
                    QVERIFY2(tip.contains(aiName), qPrintable(tip));
                }
            }
            QVERIFY(nameTips + aiTips > 0);
        }
    }
};

QTEST_MAIN(PartnerRowsTest)
#include "tst_partner_rows.moc"
