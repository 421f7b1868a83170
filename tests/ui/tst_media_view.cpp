// The media inside a bubble: picture sizes, voice lengths, which form a
// message's media take, how pictures flow, and how a picture is painted.
#include <QPainter>
#include <QTest>

#include "chat/widgets/media_view.h"
#include "chat/widgets/message_bubble.h"
#include "theme/mi_theme.h"

// Registered so that optional lengths and media forms can serve as QTest data columns.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(MiMediaView::Form)

namespace {
// A fixed past instant used only as an expiry mark: media whose expiredAt holds it count as
// expired in the tests below.
const MiInstant kGone = *MiInstant::parse(QStringLiteral("2024-03-01T00:00:00Z"));

// Builds a photo whose recorded size defaults to 1000 by 500, which sizeFor turns into a 240 by
// 120 shot.
MiMedia photo(const QString& path, std::optional<qint64> w = 1000, std::optional<qint64> h = 500,
              bool expired = false) {
    MiMedia m;
    m.storagePath = path;
    m.width = w;
    m.height = h;
    if (expired)
        m.expiredAt = kGone;
    return m;
}

// The body is set only when a non-empty one is given, so media-only messages keep the default
// body.
MiMessagePtr message(MiMessageType type, QList<MiMedia> media, const QString& body = {}) {
    auto m = std::make_shared<MiMessage>();
    m->id = QStringLiteral("m");
    m->senderId = QStringLiteral("me");
    m->type = type;
    m->media = std::move(media);
    if (!body.isEmpty())
        m->body = body;
    return m;
}

// The fallback theme's font families, which every layout call here is given.
QStringList families() {
    return MiTheme::fallback().families;
}
} // namespace

class MediaViewTest : public QObject {
    Q_OBJECT
  private slots:
    // A shot is always 240 wide and 240 * height / width high; for 300 by 400 that is 240 * 400 /
    // 300 = 320, and a missing or zero side gives a square.
    void shotSizeFollowsTheRecordedRatio_data() {
        QTest::addColumn<std::optional<qint64>>("width");
        QTest::addColumn<std::optional<qint64>>("height");
        QTest::addColumn<QSize>("size");
        QTest::newRow("1000 by 500") << std::optional<qint64>(1000) << std::optional<qint64>(500) << QSize(240, 120);
        QTest::newRow("portrait 3:4") << std::optional<qint64>(300) << std::optional<qint64>(400) << QSize(240, 320);
        QTest::newRow("no height") << std::optional<qint64>(1000) << std::optional<qint64>() << QSize(240, 240);
        QTest::newRow("no width") << std::optional<qint64>() << std::optional<qint64>(500) << QSize(240, 240);
        QTest::newRow("zero width") << std::optional<qint64>(0) << std::optional<qint64>(500) << QSize(240, 240);
        QTest::newRow("zero height") << std::optional<qint64>(800) << std::optional<qint64>(0) << QSize(240, 240);
        // A bad record must not make a row thousands of pixels tall, or invisible.
        QTest::newRow("needle") << std::optional<qint64>(1) << std::optional<qint64>(1000) << QSize(240, 960);
        // A 1 by 1000 record would give 240000 px; the height is held at 960, four times the
        // width, and a 1000 by 1 record is raised from 0.24 to 24, a tenth of the width.
        QTest::newRow("sliver") << std::optional<qint64>(1000) << std::optional<qint64>(1) << QSize(240, 24);
    }
    void shotSizeFollowsTheRecordedRatio() {
        QFETCH(std::optional<qint64>, width);
        QFETCH(std::optional<qint64>, height);
        QFETCH(QSize, size);
        QCOMPARE(MiMediaView::Shot::sizeFor(photo(QStringLiteral("p"), width, height)), size);
    }

    // The length is rounded to the nearest whole second, half up: 59500 ms is 59.5 s, which reads
    // 1:00, and 65400 ms is 65.4 s, which reads 1:05; absent or negative lengths read 0:00.
    void voiceReadsItsLengthInWholeSeconds_data() {
        QTest::addColumn<std::optional<qint64>>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("59,500 rounds up to a minute") << std::optional<qint64>(59500) << QStringLiteral("음성 1:00");
        QTest::newRow("65,400") << std::optional<qint64>(65400) << QStringLiteral("음성 1:05");
        QTest::newRow("absent") << std::optional<qint64>() << QStringLiteral("음성 0:00");
        QTest::newRow("half a second") << std::optional<qint64>(500) << QStringLiteral("음성 0:01");
        QTest::newRow("just under half") << std::optional<qint64>(499) << QStringLiteral("음성 0:00");
        QTest::newRow("ten minutes") << std::optional<qint64>(600000) << QStringLiteral("음성 10:00");
        QTest::newRow("negative") << std::optional<qint64>(-4000) << QStringLiteral("음성 0:00");
    }
    void voiceReadsItsLengthInWholeSeconds() {
        QFETCH(std::optional<qint64>, ms);
        QFETCH(QString, text);
        MiMedia voice;
        voice.durationMs = ms;
        QCOMPARE(MiMediaView::Voice::textFor(voice), text);
    }

    void formOfAMessagesMedia_data() {
        QTest::addColumn<MiMessagePtr>("message");
        QTest::addColumn<MiMediaView::Form>("form");
        QTest::addColumn<int>("shots");
        const auto a = photo(QStringLiteral("a"));
        const auto b = photo(QStringLiteral("b"));
        const auto gone = photo(QStringLiteral("c"), 1000, 500, true);
        QTest::newRow("no media") << message(MiMessageType::text, {}, QStringLiteral("hi")) << MiMediaView::Form::none
                                  << 0;
        // The expired photo is left out of the shots, so three photos give two; when all are
        // expired the message takes the expired form with no shots.
        QTest::newRow("three photos, one expired")
            << message(MiMessageType::image, {a, gone, b}) << MiMediaView::Form::shots << 2;
        QTest::newRow("all expired") << message(MiMessageType::image, {gone, gone, gone}) << MiMediaView::Form::expired
                                     << 0;
        MiMedia voice;
        voice.storagePath = QStringLiteral("v.wav");
        voice.durationMs = 4200;
        QTest::newRow("voice") << message(MiMessageType::audio, {voice}) << MiMediaView::Form::voice << 0;
        MiMedia goneVoice = voice;
        goneVoice.expiredAt = kGone;
        QTest::newRow("voice whose file expired")
            << message(MiMessageType::audio, {goneVoice}) << MiMediaView::Form::expired << 0;
    }
    void formOfAMessagesMedia() {
        QFETCH(MiMessagePtr, message);
        QFETCH(MiMediaView::Form, form);
        QFETCH(int, shots);
        MiMediaView view(message);
        view.layout(488, families());
        QCOMPARE(view.form(), form);
        QCOMPARE(view.shots().size(), shots);
        // picturePaths counts the same unexpired pictures as the laid-out shots.
        QCOMPARE(MiMediaView::picturePaths(*message).size(), shots);
        // The expired and voice forms draw no picture but still take up a non-empty box.
        if (form == MiMediaView::Form::expired || form == MiMediaView::Form::voice)
            QVERIFY(!view.box().isEmpty());
    }

    void picturesFlowTwoToALineWithTheBodyGapBelow() {
        const auto wide = photo(QStringLiteral("w"));                    // 240 x 120
        // A width of 1 with no height has no usable ratio, so the shot is square.
        const auto square = photo(QStringLiteral("s"), 1, std::nullopt); // 240 x 240
        const auto tall = photo(QStringLiteral("t"), 300, 400);          // 240 x 320
        MiMediaView view(message(MiMessageType::image, {wide, square, tall}));
        // Two 240 px shots with a 4 px gap fit in 488 (240 + 4 + 240 = 484); each line is as high
        // as its tallest shot, so max(120, 240) = 240, then 4, then the tall 320.
        QCOMPARE(view.layout(488, families()), QSize(484, 240 + 4 + 320));
        QCOMPARE(view.shots()[0].rect, QRect(0, 0, 240, 120));
        QCOMPARE(view.shots()[1].rect, QRect(244, 0, 240, 240));
        QCOMPARE(view.shots()[2].rect, QRect(0, 244, 240, 320));

        MiMediaView captioned(message(MiMessageType::image, {wide}, QStringLiteral("바다")));
        // A body below the pictures adds kBodyGap to the height; the width stays that of the
        // single shot.
        QCOMPARE(captioned.layout(488, families()), QSize(240, 120 + MiMediaView::kBodyGap));
        // Narrower than one picture: the picture shrinks with its ratio.
        MiMediaView narrow(message(MiMessageType::image, {wide}));
        // At 120 wide the 240 by 120 shot halves to 120 by 60.
        QCOMPARE(narrow.layout(120, families()), QSize(120, 60));
    }

    void aShotIsFilledUntilItsPictureCoversIt() {
        const auto& colors = MiTheme::fallback().colors;
        // The square shot is 240 by 240, so the 200 by 100 red picture must be scaled up to cover
        // it.
        MiMediaView view(message(MiMessageType::image, {photo(QStringLiteral("s"), 1, std::nullopt)})); // square
        view.layout(488, families());
        QImage wide(200, 100, QImage::Format_RGB32);
        wide.fill(Qt::red);
        auto render = [&](const MiShotPicture& picture) {
            QImage canvas(240, 240, QImage::Format_RGB32);
            canvas.fill(Qt::blue);
            QPainter p(&canvas);
            // Every media of the message is given the same picture by the lookup, so one render
            // per state is enough.
            view.paint(p, QPoint(0, 0), colors, [&picture](const MiMedia&) { return picture; });
            return canvas;
        };
        // A loaded picture that did not fail.
        const QImage loaded = render({wide, false});
        // Covered, not fitted: the wide picture reaches the top and bottom edges.
        QCOMPARE(loaded.pixelColor(120, 1), QColor(Qt::red));
        QCOMPARE(loaded.pixelColor(120, 238), QColor(Qt::red));
        QCOMPARE(loaded.pixelColor(1, 120), QColor(Qt::red));
        QCOMPARE(loaded.pixelColor(0, 0), QColor(Qt::blue)); // the rounded corner
        // A default picture, empty and not failed, means still waiting: only the fill is painted.
        const QImage waiting = render({});
        QCOMPARE(waiting.pixelColor(120, 1), colors.fill.toQColor());
        // The failed flag paints the fill plus a failure text, so its frame differs from the
        // waiting one.
        const QImage failed = render({QImage(), true});
        QCOMPARE(failed.pixelColor(10, 120), colors.fill.toQColor());
        QVERIFY(failed != waiting); // the failure text
    }

    void aPhotoBubbleIsAsWideAsItsPicture() {
        const auto& theme = MiTheme::fallback();
        MiMessageBubble bubble(message(MiMessageType::image, {photo(QStringLiteral("p"))}), true, true, true, false);
        bubble.layout(700, theme, QString());
        QVERIFY(bubble.media());
        // The bubble's body is the 240 by 120 shot plus the bubble's padding on each side, and the
        // media is drawn at the padded top-left of the body.
        QCOMPARE(bubble.bodyRect().width(), 240 + 2 * MiMessageBubble::kPadH);
        QCOMPARE(bubble.bodyRect().height(), 120 + 2 * MiMessageBubble::kPadV);
        QCOMPARE(bubble.mediaPos(),
                 bubble.bodyRect().topLeft() + QPoint(MiMessageBubble::kPadH, MiMessageBubble::kPadV));
    }
};

QTEST_MAIN(MediaViewTest)
#include "tst_media_view.moc"
