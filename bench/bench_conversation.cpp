// The conversation's hot paths: merging incoming rows into a long list and
// turning a page of rows into messages. Medians of many runs.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "chat/chat_repository.h"
#include "chat/chat_state.h"

#include "bench_table.h"

namespace {
// Every timing is the median of this many runs.
constexpr int kRuns = 200;

// Ids are m1, m2 and so on, and each message is one second newer than the one before. The sender
// alternates between u0 and u1.
MiMessagePtr message(int i) {
    auto m = std::make_shared<MiMessage>();
    m->id = QStringLiteral("m%1").arg(i);
    m->coupleId = QStringLiteral("c");
    m->senderId = QStringLiteral("u%1").arg(i % 2);
    m->createdAt = MiInstant::fromMicros(1'700'000'000'000'000LL + qint64(i) * 1'000'000);
    m->body = QStringLiteral("메시지 %1").arg(i);
    return m;
}

QJsonObject row(int i) {
    // The id has the form of a UUID ending in i padded to 12 digits (i = 7 → …-000000000007);
    // created_at seconds cycle through i % 60.
    QJsonObject r{{QStringLiteral("id"), QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                  {QStringLiteral("couple_id"), QStringLiteral("c")},
                  {QStringLiteral("sender_id"), QStringLiteral("u1")},
                  {QStringLiteral("type"), QStringLiteral("text")},
                  {QStringLiteral("created_at"),
                   QStringLiteral("2026-01-05T09:00:%1.123456+00:00").arg(i % 60, 2, 10, QLatin1Char('0'))},
                  {QStringLiteral("body"), QStringLiteral("오늘 저녁에 뭐 먹을까? 나는 떡볶이가 좋아 %1").arg(i)},
                  {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("trio"), i % 7 == 0}}}};
    QJsonArray media;
    // Every fifth row carries one media item and every row one reaction, so the parse also walks
    // both embedded arrays.
    if (i % 5 == 0)
        media.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("m%1").arg(i)},
                                 {QStringLiteral("storage_path"), QStringLiteral("c/p%1.jpg").arg(i)},
                                 {QStringLiteral("width"), 1280},
                                 {QStringLiteral("height"), 960},
                                 {QStringLiteral("thumb_path"), QStringLiteral("c/t%1.jpg").arg(i)}});
    r.insert(QStringLiteral("message_media"), media);
    r.insert(QStringLiteral("message_reactions"),
             QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("r%1").arg(i)},
                                    {QStringLiteral("user_id"), QStringLiteral("u2")},
                                    {QStringLiteral("emoji"), QStringLiteral("❤️")}}});
    return r;
}

template <class F> double medianMs(F&& work) {
    std::vector<double> times;
    times.reserve(kRuns);
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    // nth_element only partly sorts; index 100 of the 200 samples is the upper middle value, as
    // with a full sort.
    std::nth_element(times.begin(), times.begin() + kRuns / 2, times.end());
    return times[kRuns / 2];
}

void print(const char* name, double ms, double goal) {
    benchRow(name, ms, "ms", goal);
}
} // namespace

int main() {
    QList<MiMessagePtr> loaded;
    // Loaded newest first (10,000 down to 1), as the state keeps its list.
    for (int i = 10'000; i > 0; --i)
        loaded.append(message(i));
    QList<MiMessagePtr> incoming;
    for (int i = 0; i < 40; ++i)
        incoming.append(message(10'001 + i)); // newer than everything, as a catch-up brings them
    QList<MiMessagePtr> replacements;
    for (int i = 0; i < 40; ++i)
        replacements.append(message(10'000 - i * 3)); // copies already loaded, as after reactions

    // A page as the server sends it, bytes to messages.
    QJsonArray page;
    for (int i = 0; i < 40; ++i)
        page.append(row(i));
    // Serialised once, so each parsing run times both fromJson and _parse on the same bytes.
    const QByteArray bytes = QJsonDocument(page).toJson(QJsonDocument::Compact);

    // Each run merges into the same unchanged `loaded` list; the results are discarded.
    print("merge 40 new into 10,000", medianMs([&] { (void)miMergeMessages(loaded, incoming); }), 1.0);
    print("merge 40 replacements into 10,000", medianMs([&] { (void)miMergeMessages(loaded, replacements); }), 1.0);
    print("parse a 40-row page with embeds",
          medianMs([&] { (void)MiChatRepository::_parse(QJsonDocument::fromJson(bytes).array()); }), 1.0);
    return 0;
}
