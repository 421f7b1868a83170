/*
 * Fills the development database with a fixed demo world: four users in two couples, their
 * profiles, two sticker packs whose images are drawn at run time, and two weeks of messages for
 * the main couple with photos, a voice note, AI trio exchanges, reactions and read marks, plus a
 * few messages for the second couple. Images are painted with QPainter and audio is written as a
 * WAV in memory, then stored as objects alongside the rows that point at them. seed() wipes
 * everything first, so it can be rerun. rebaseStickers() rewrites the stored pack URLs when the
 * configured base URL differs from the one they were seeded with.
 */
#include "demo_seed.h"

#include "dev_context.h"
#include "timestamp.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QUuid>
#include <QtEndian>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace {

// Size of the main conversation; it also sets the spacing between messages and which message is
// the fifth from last for the read marks.
constexpr int kMessages = 300;
// One day in microseconds, the unit every timestamp below is computed in.
constexpr qint64 kDay = 86400LL * 1000000;

// A random UUID as bare text, used for every id the seed makes itself and for stored object names.
QString uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Encodes the image as PNG bytes through a QBuffer writing into the returned array, ready for
// putObject.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Paints a diagonal gradient from a to b with six translucent, lightened circles whose sizes and
// places depend only on w, h and seed, so equal arguments give the same picture.
QImage photo(int w, int h, const QColor& a, const QColor& b, int seed) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        QColor c = (i % 2 ? a : b).lighter(120 + 10 * i);
        c.setAlpha(110);
        p.setBrush(c);
        // A tenth of the width plus part of a sixth: for w = 640 that is 64 plus 0 to 105 pixels,
        // for w = 160 it is 16 plus 0 to 25.
        const int r = (w / 10) + ((seed * 37 + i * 53) % (w / 6));
        // Centres are taken modulo the width and height, so they fall inside the image whatever
        // the seed.
        p.drawEllipse(QPoint((seed * 71 + i * 97) % w, (seed * 29 + i * 61) % h), r, r);
    }
    return img;
}

// A 128-pixel sticker on a transparent background: a round face in the given colour, with mood
// choosing the eye height and the mouth.
QImage sticker(const QColor& face, int mood) {
    QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(face.darker(160), 4));
    p.setBrush(face);
    p.drawEllipse(QRectF(12, 12, 104, 104));
    p.setBrush(face.darker(300));
    p.setPen(Qt::NoPen);
    // mood % 3 gives eye heights of 12, 9 or 6 pixels, so moods 0, 1 and 2 draw progressively
    // flatter eyes.
    p.drawEllipse(QRectF(42, 48, 10, 12 - (mood % 3) * 3));
    p.drawEllipse(QRectF(76, 48, 10, 12 - (mood % 3) * 3));
    p.setPen(QPen(face.darker(300), 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, counterclockwise from three o'clock: 200° to
    // 340° is the lower half of the ellipse, for even moods; 20° to 160° is the upper half of a
    // box set lower in the face, for odd moods.
    if (mood % 2 == 0)
        p.drawArc(QRectF(44, 60, 40, 30), 200 * 16, 140 * 16);
    else
        p.drawArc(QRectF(48, 78, 32, 20), 20 * 16, 140 * 16);
    return img;
}

// A short mono WAV tone, enough to stand in for a voice note.
QByteArray voiceNote(int millis) {
    // 8 kHz, 16-bit mono: 4200 ms gives 33600 samples and 67200 bytes of sample data.
    const int rate = 8000;
    const int samples = rate * millis / 1000;
    QByteArray data(qsizetype(samples) * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        // The envelope rises from 0 to 1 at mid-note and falls back to 0, so the tone starts and
        // ends silent.
        const double env = std::sin(M_PI * i / samples);
        // The pitch wanders slowly between 180 and 260 Hz; a peak of 6000 stays well within
        // qint16.
        const auto v = qint16(6000 * env * std::sin(2 * M_PI * (220 + 40 * std::sin(i / 900.0)) * i / rate));
        qToLittleEndian(v, data.data() + 2 * qsizetype(i));
    }
    QByteArray wav;
    auto u32 = [&](quint32 x) {
        char b[4];
        qToLittleEndian(x, b);
        wav.append(b, 4);
    };
    auto u16 = [&](quint16 x) {
        char b[2];
        qToLittleEndian(x, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    // The RIFF size counts everything after these first eight bytes: the 36 header bytes that
    // follow plus the samples.
    u32(quint32(36 + data.size()));
    wav.append("WAVEfmt ");
    // The fmt chunk is 16 bytes long, then PCM format 1 and a single channel.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    // Byte rate and block align follow from two bytes per mono sample.
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(data.size()));
    wav.append(data);
    return wav;
}

// Text lines handed out in order, starting again from the first once all have been used.
const QStringList kLines = {
    u"잘 잤어? 오늘 아침 공기 엄청 상쾌하다"_s,
    u"응 푹 잤어! 너는 몇 시에 일어났어?"_s,
    u"일곱 시 반쯤? 알람 세 번 끄고 겨우 일어남 ㅋㅋ"_s,
    u"ㅋㅋㅋ 역시. 출근 조심히 해"_s,
    u"점심 뭐 먹었어?"_s,
    u"회사 앞 김치찌개! 너는?"_s,
    u"나는 샐러드... 다이어트 3일째야"_s,
    u"오 대단하다 ㅎㅎ 저녁엔 맛있는 거 먹자"_s,
    u"오늘 퇴근 몇 시야?"_s,
    u"아마 여섯 시 반? 끝나면 연락할게"_s,
    u"보고 싶다 오늘따라"_s,
    u"나도ㅠㅠ 주말까지 이틀만 버티자"_s,
    u"이번 주말에 영화 볼래? 새로 나온 거 평점 좋더라"_s,
    u"좋아! 팝콘은 카라멜 반 오리지널 반이지?"_s,
    u"당연하지 ㅋㅋ 그게 국룰"_s,
    u"비 온대 우산 챙겨"_s,
    u"헉 고마워 하마터면 그냥 나갈 뻔"_s,
    u"집 도착했어?"_s,
    u"방금 도착! 씻고 전화할게"_s,
    u"오늘 하늘 진짜 예뻤다. 노을 봤어?"_s,
    u"봤어!! 사진 찍으려다가 버스 놓칠 뻔 ㅋㅋ"_s,
    u"다음 달에 우리 여행 어디로 갈까"_s,
    u"바다 보고 싶어. 강릉 어때?"_s,
    u"좋다 강릉! 커피거리도 가자"_s,
    u"숙소는 내가 알아볼게"_s,
    u"고마워 역시 최고야"_s,
    u"오늘 회의 너무 길었어... 머리 아파"_s,
    u"고생했어 ㅠㅠ 따뜻한 차 한 잔 마셔"_s,
    u"엄마가 반찬 보내주셨는데 같이 먹자"_s,
    u"와 어머님 멸치볶음 최고인데!"_s,
    u"내일 아침에 일찍 나가야 해서 먼저 잘게"_s,
    u"응 잘 자 좋은 꿈 꿔"_s,
    u"이 노래 들어봐 너 생각나더라"_s,
    u"가사 너무 좋다... 하루 종일 들을 듯"_s,
    u"오늘 저녁은 내가 요리할게. 먹고 싶은 거 있어?"_s,
    u"파스타! 크림으로"_s,
    u"오케이 장 보고 갈게"_s,
    u"운동 다녀왔어? 오늘 하체하는 날이라며"_s,
    u"다리가 후들거려 ㅋㅋㅋ 계단 못 내려가겠어"_s,
    u"주말에 부모님 댁 들렀다 올게"_s,
    u"응 다녀와~ 안부 전해줘"_s,
    u"길 가다가 고양이 봤는데 너무 귀여웠어"_s,
    u"사진 없어?? 보여줘"_s,
    u"도망가서 못 찍었어 ㅠ"_s,
    u"오늘 하루 어땠어?"_s,
    u"그럭저럭? 너랑 얘기하니까 좋아졌어"_s,
    u"벌써 12월이네. 연말에 뭐 할까"_s,
    u"작은 트리 사서 같이 꾸미자"_s,
    u"좋아 전구도 사자! 따뜻한 색으로"_s,
    u"감기 기운 있어서 약 먹었어"_s,
    u"헉 괜찮아? 죽 사 갈까?"_s,
    u"괜찮아 푹 자면 나을 거야. 고마워"_s,
    u"오늘 점심에 동료가 떡볶이 쐈어"_s,
    u"부럽다 나도 떡볶이 먹고 싶어"_s,
    u"이따 퇴근길에 같이 먹을래?"_s,
    u"콜!! 여섯 시 반에 역 앞에서"_s,
    u"100일 선물 뭐 받고 싶어?"_s,
    u"너랑 같이 있는 시간이면 충분해 ㅎㅎ"_s,
    u"그런 대답 반칙이야 ㅋㅋ"_s,
    u"오늘도 수고 많았어 사랑해"_s,
};

} // namespace

namespace MiDemoSeed {

void rebaseStickers(MiDevContext& ctx) {
    const MiTable& packs = *MiSchema::table(u"mi_sticker_packs"_s);
    const QString marker = u"/storage/v1/object/public/stickers/"_s;
    for (const auto& row : ctx.db.rows(packs)) {
        const QString base = row.value(u"base_url"_s).toString();
        const qsizetype at = base.indexOf(marker);
        // URLs without the marker are left alone, and so are those whose prefix already equals the
        // base URL, so a second run writes nothing.
        if (at < 0 || base.left(at) == ctx.config.baseUrl)
            continue;
        QJsonObject moved = row;
        moved.insert(u"base_url"_s, ctx.config.baseUrl + base.mid(at));
        // A failed update is only logged, and the remaining packs are still moved.
        if (auto e = ctx.db.update(packs, row, moved))
            qWarning("devserver: cannot move sticker pack %s: %s", qPrintable(row.value(u"id"_s).toString()),
                     qPrintable(e->message));
    }
}

QJsonObject seed(MiDevContext& ctx) {
    MiDatabase& db = ctx.db;
    // Wipes every table including auth and storage and forgets the link codes, so ids from any
    // earlier seed no longer exist.
    db.clearAll();
    ctx.linkCodes.clear();
    // The tables are looked up by name and dereferenced unchecked, so each one must exist in the
    // schema.
    const MiTable& couples = *MiSchema::table(u"couples"_s);
    const MiTable& members = *MiSchema::table(u"couple_members"_s);
    const MiTable& profiles = *MiSchema::table(u"profiles"_s);
    const MiTable& messages = *MiSchema::table(u"messages"_s);
    const MiTable& media = *MiSchema::table(u"message_media"_s);
    const MiTable& reactions = *MiSchema::table(u"message_reactions"_s);
    const MiTable& reads = *MiSchema::table(u"message_reads"_s);
    const MiTable& packs = *MiSchema::table(u"mi_sticker_packs"_s);

    const QString me = uuid(), partner = uuid(), coupleId = uuid();
    const QString other = uuid(), otherPartner = uuid(), otherCouple = uuid();
    // Every time below is an offset from this one reading of the clock.
    const qint64 now = MiTimestamp::nowMicros();

    // Returns the row as insert left it, defaults filled in, which is where the message id read
    // further down comes from. A failure is logged and the row is returned anyway, so seeding
    // carries on.
    auto insert = [&](const MiTable& t, QJsonObject row) {
        if (auto e = db.insert(t, row))
            qWarning("devserver: seeding %s failed: %s", qPrintable(t.name), qPrintable(e->message));
        return row;
    };

    db.putUser(me, u"me@mireo.local"_s, u"나"_s);
    db.putUser(partner, u"haneul@mireo.local"_s, u"하늘"_s);
    db.putUser(other, u"minjun@mireo.local"_s, u"민준"_s);
    db.putUser(otherPartner, u"seoyeon@mireo.local"_s, u"서연"_s);
    // The main couple began 99 days and 8 hours ago (kDay / 3 is 8 hours) and has AI enabled; the
    // other couple began 40 days ago with AI off.
    insert(couples, {{u"id"_s, coupleId},
                     {u"started_at"_s, MiTimestamp::format(now - 99 * kDay - kDay / 3)},
                     {u"ai_enabled"_s, true},
                     {u"ai_persona"_s, QJsonObject{{u"name"_s, u"모모"_s}}}});
    insert(couples, {{u"id"_s, otherCouple},
                     {u"started_at"_s, MiTimestamp::format(now - 40 * kDay)},
                     {u"ai_enabled"_s, false},
                     {u"ai_persona"_s, QJsonObject{{u"name"_s, u"별이"_s}}}});
    // Two memberships per couple.
    for (const auto& [couple, user] :
         {std::pair{coupleId, me}, {coupleId, partner}, {otherCouple, other}, {otherCouple, otherPartner}})
        insert(members, {{u"couple_id"_s, couple}, {u"user_id"_s, user}});
    // Only the first profile gets a full appearance object, the partner gets just an accent and
    // the other two none, so insert decides the rest.
    insert(profiles, {{u"id"_s, me},
                      {u"nickname"_s, u"나"_s},
                      {u"appearance"_s, QJsonObject{{u"accent"_s, u"lavender"_s},
                                                    {u"font"_s, u"gaegu"_s},
                                                    {u"mode"_s, u"system"_s},
                                                    {u"light_mood"_s, u"blush"_s},
                                                    {u"dark_mood"_s, u"wine"_s},
                                                    {u"text_size"_s, u"m"_s},
                                                    {u"text_weight"_s, u"normal"_s}}}});
    insert(profiles,
           {{u"id"_s, partner}, {u"nickname"_s, u"하늘"_s}, {u"appearance"_s, QJsonObject{{u"accent"_s, u"ocean"_s}}}});
    insert(profiles, {{u"id"_s, other}, {u"nickname"_s, u"민준"_s}});
    insert(profiles, {{u"id"_s, otherPartner}, {u"nickname"_s, u"서연"_s}});

    // Sticker packs in the public bucket.
    const QString stickerBase = ctx.config.baseUrl + u"/storage/v1/object/public/stickers/"_s;
    // Each entry holds the pack id, display name, file stems and one face colour per stem at the
    // same index.
    const QList<std::tuple<QString, QString, QStringList, QList<QColor>>> packList = {
        {u"mimi"_s,
         u"미미 토끼"_s,
         {u"heart"_s, u"hello"_s, u"sleepy"_s, u"cry"_s, u"love"_s},
         {QColor(255, 205, 210), QColor(255, 224, 178), QColor(225, 190, 231), QColor(179, 229, 252),
          QColor(248, 187, 208)}},
        {u"cloud"_s,
         u"구름이"_s,
         {u"smile"_s, u"thanks"_s, u"hungry"_s, u"ok"_s},
         {QColor(224, 247, 250), QColor(220, 237, 200), QColor(255, 249, 196), QColor(207, 216, 220)}},
    };
    // Nine labels for the nine stickers; labelIndex keeps counting across packs, so the second
    // pack starts at the sixth label.
    const QStringList labels = {u"하트"_s, u"안녕"_s,   u"졸려"_s,   u"엉엉"_s, u"사랑해"_s,
                                u"웃음"_s, u"고마워"_s, u"배고파"_s, u"좋아"_s};
    int sort = 1, labelIndex = 0;
    QStringList stickerIds;
    for (const auto& [packId, name, files, colors] : packList) {
        QJsonArray stickers;
        for (int i = 0; i < files.size(); ++i) {
            // Stored as packId/stem.png in the stickers bucket, the path that base_url plus the
            // file name points to; the index i also serves as the mood.
            db.putObject(u"stickers"_s, packId + u'/' + files[i] + u".png"_s, u"image/png"_s,
                         png(sticker(colors[i], i)));
            stickers.append(
                QJsonObject{{u"file"_s, files[i] + u".png"_s}, {u"label"_s, labels[labelIndex++ % labels.size()]}});
            // Ids such as "mimi/heart", which sticker messages put in their metadata.
            stickerIds.append(packId + u'/' + files[i]);
        }
        insert(packs, {{u"id"_s, packId},
                       {u"name"_s, name},
                       {u"base_url"_s, stickerBase + packId},
                       {u"stickers"_s, stickers},
                       {u"active"_s, true},
                       {u"sort"_s, sort++}});
    }

    // Two weeks of conversation.
    const qint64 start = now - 14 * kDay;
    // 14 days over 302 gives a step of about 4005 s (67 minutes); dividing by kMessages + 2 puts
    // message 299 about 3.3 hours before now.
    const qint64 step = 14 * kDay / (kMessages + 2);
    const QStringList emojis = {u"❤️"_s, u"😂"_s, u"👍"_s, u"😮"_s, u"😢"_s};
    QList<QJsonObject> stored;
    int line = 0, photoNo = 0;
    for (int i = 0; i < kMessages; ++i) {
        // The jitter adds (i·7919 mod 600) whole seconds plus (i·104729 mod 1000000) microseconds,
        // at most about ten minutes and always less than a step, so times are irregular yet
        // strictly increasing and the same on every run.
        const qint64 at = start + i * step + (i * 7919 % 600) * 1000000LL + (i * 104729 % 1000000);
        // Senders come in runs of two (i = 0 and 1 me, 2 and 3 the partner), and the i / 7 term
        // flips the pattern at each multiple of 7: i = 6 is the partner, i = 7 is me.
        const QString sender = (i / 2 + i / 7) % 2 == 0 ? me : partner;
        QJsonObject row{{u"couple_id"_s, coupleId},
                        {u"sender_id"_s, sender},
                        {u"created_at"_s, MiTimestamp::format(at)},
                        {u"client_id"_s, uuid()}};
        // Messages 40, 150 and 260 are photos.
        const bool isPhoto = i == 40 || i == 150 || i == 260;
        if (isPhoto) {
            row.insert(u"type"_s, u"image"_s);
        } else if (i == 100) {
            row.insert(u"type"_s, u"audio"_s);
        } else if (i == 121 || i == 221) {
            // Messages 121 and 221 are AI replies with no sender, each following the user's trio
            // question one message earlier.
            row.insert(u"type"_s, u"ai"_s);
            row.insert(u"sender_id"_s, QJsonValue::Null);
            row.insert(
                u"body"_s,
                i == 121
                    ? u"모모예요! 강릉이라면 안목해변 커피거리에서 일출을 보고, 점심은 초당순두부 어떠세요?"_s
                    : u"모모예요. 100일 선물로는 함께 찍은 사진으로 만든 작은 앨범을 추천해요. 두 분 이야기가 담겨서 특별할 거예요."_s);
            row.insert(u"metadata"_s, QJsonObject{{u"trio"_s, true}});
        } else if (i == 120 || i == 220) {
            // The question is always sent by me, whatever the rotation chose, and is marked as
            // trio.
            row.insert(u"type"_s, u"text"_s);
            row.insert(u"sender_id"_s, me);
            row.insert(u"body"_s,
                       i == 120 ? u"모모야 강릉 가면 어디 가면 좋을까?"_s : u"모모야 100일 선물 뭐가 좋을까?"_s);
            row.insert(u"metadata"_s, QJsonObject{{u"trio"_s, true}});
        } else if (i % 23 == 5) {
            row.insert(u"type"_s, u"sticker"_s);
            row.insert(u"metadata"_s, QJsonObject{{u"sticker"_s, stickerIds[i % stickerIds.size()]}});
        } else {
            row.insert(u"type"_s, u"text"_s);
            // line advances only for plain text, so kLines keeps its order across the other
            // message types.
            row.insert(u"body"_s, kLines[line++ % kLines.size()]);
        }
        // Message 180, a plain text, gets a suffix and an edited_at two minutes after it was sent.
        if (i == 180) {
            row.insert(u"body"_s, row.value(u"body"_s).toString() + u" (수정)"_s);
            row.insert(u"edited_at"_s, MiTimestamp::format(at + 120 * 1000000LL));
        }
        // Message 200 is soft-deleted 30 seconds after sending and keeps its body in the row.
        if (i == 200)
            row.insert(u"deleted_at"_s, MiTimestamp::format(at + 30 * 1000000LL));
        // stored keeps the inserted rows, ids included, for the read marks below.
        const QJsonObject msg = insert(messages, row);
        stored.append(msg);

        const QString msgId = msg.value(u"id"_s).toString();
        // A 640×480 photo and its 160×120 thumbnail share a file name, palette and seed; photos 0
        // to 2 take the three gradient pairs in turn.
        if (isPhoto) {
            const QString name = uuid();
            const QString path = coupleId + u"/photos/"_s + name + u".png"_s;
            const QString thumb = coupleId + u"/thumbs/"_s + name + u".png"_s;
            const QList<QPair<QColor, QColor>> palette = {{QColor(255, 183, 77), QColor(240, 98, 146)},
                                                          {QColor(77, 182, 172), QColor(121, 134, 203)},
                                                          {QColor(174, 213, 129), QColor(255, 241, 118)}};
            const auto [a, b] = palette[photoNo % palette.size()];
            db.putObject(u"chat-media"_s, path, u"image/png"_s, png(photo(640, 480, a, b, photoNo + 1)));
            db.putObject(u"chat-media"_s, thumb, u"image/png"_s, png(photo(160, 120, a, b, photoNo + 1)));
            ++photoNo;
            insert(media, {{u"message_id"_s, msgId},
                           {u"couple_id"_s, coupleId},
                           {u"storage_path"_s, path},
                           {u"thumb_path"_s, thumb},
                           {u"width"_s, 640},
                           {u"height"_s, 480},
                           {u"mime_type"_s, u"image/png"_s}});
        }
        // duration_ms matches the 4200 ms tone that voiceNote writes.
        if (i == 100) {
            const QString path = coupleId + u"/voice/"_s + uuid() + u".wav"_s;
            db.putObject(u"chat-media"_s, path, u"audio/wav"_s, voiceNote(4200));
            insert(media, {{u"message_id"_s, msgId},
                           {u"couple_id"_s, coupleId},
                           {u"storage_path"_s, path},
                           {u"duration_ms"_s, 4200},
                           {u"mime_type"_s, u"audio/wav"_s}});
        }
        // Messages 7, 22, 37 and every 15th after get a reaction from the member the rotation did
        // not choose as sender, with the emoji cycling by i mod 5.
        if (i % 15 == 7 && i != 200) {
            const QString reactor = sender == me ? partner : me;
            insert(reactions, {{u"message_id"_s, msgId},
                               {u"couple_id"_s, coupleId},
                               {u"user_id"_s, reactor},
                               {u"emoji"_s, emojis[i % emojis.size()]}});
        }
    }
    insert(reads,
           {{u"couple_id"_s, coupleId}, {u"user_id"_s, me}, {u"read_at"_s, stored.last().value(u"created_at"_s)}});
    insert(reads, {{u"couple_id"_s, coupleId},
                   {u"user_id"_s, partner},
                   {u"read_at"_s, stored[kMessages - 5].value(u"created_at"_s)}});

    // The other couple: a few messages that the first couple must never see.
    for (int i = 0; i < 20; ++i)
        insert(messages, {{u"couple_id"_s, otherCouple},
                          {u"sender_id"_s, i % 2 ? other : otherPartner},
                          {u"type"_s, u"text"_s},
                          {u"body"_s, i % 2 ? u"오늘 저녁 뭐 먹지?"_s : u"우리 집 근처 국밥 어때?"_s},
                          {u"created_at"_s, MiTimestamp::format(now - (20 - i) * 3600LL * 1000000)}});

    // The ids are kept under meta keys so they can be found again after seeding.
    db.setMeta(u"user.me"_s, me);
    db.setMeta(u"user.partner"_s, partner);
    db.setMeta(u"user.other"_s, other);
    db.setMeta(u"user.other_partner"_s, otherPartner);
    db.setMeta(u"couple.main"_s, coupleId);
    db.setMeta(u"couple.other"_s, otherCouple);
    // The main ids go back to the caller; the other couple's second user is not among them.
    return QJsonObject{{u"me"_s, me},
                       {u"partner"_s, partner},
                       {u"couple_id"_s, coupleId},
                       {u"other_couple_id"_s, otherCouple},
                       {u"other_user"_s, other}};
}

} // namespace MiDemoSeed
