#include "thread_row_diff.h"

#include <numeric>

QString miThreadRowKey(const MiMessage& message) {
    return message.clientId ? QStringLiteral("c:") + *message.clientId : QStringLiteral("i:") + message.id;
}

bool miSameThreadRow(const MiMessage& a, const MiMessage& b) {
    if (&a == &b)
        return true;
    if (a.clientId || b.clientId)
        return a.clientId && b.clientId && *a.clientId == *b.clientId;
    return a.id == b.id;
}

MiThreadShift miThreadShift(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& now) {
    MiThreadShift shift;
    if (old.isEmpty())
        return shift;
    for (qsizetype i = 0; i < now.size(); ++i)
        if (miSameThreadRow(*now[i], *old.first())) {
            shift.front = i;
            break;
        }
    shift.inPlace = shift.front >= 0 && shift.front + old.size() <= now.size();
    for (qsizetype j = 0; shift.inPlace && j < old.size(); ++j)
        shift.inPlace = miSameThreadRow(*old[j], *now[shift.front + j]);
    if (shift.inPlace)
        shift.appended = now.size() - shift.front - old.size();
    return shift;
}

std::vector<int> miWatchedRows(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& now,
                               const MiThreadShift& shift, bool readTimeMoved) {
    std::vector<int> watched;
    if (!shift.inPlace || readTimeMoved) {
        watched.resize(static_cast<size_t>(old.size()));
        std::iota(watched.begin(), watched.end(), 0);
        return watched;
    }
    std::vector<char> marked(static_cast<size_t>(old.size()), 0);
    auto mark = [&](qsizetype j) {
        if (j >= 0 && j < old.size())
            marked[static_cast<size_t>(j)] = 1;
    };
    mark(0);
    mark(old.size() - 1);
    for (qsizetype j = 0; j < old.size(); ++j)
        if (old[j].get() != now[shift.front + j].get()) {
            mark(j - 1);
            mark(j);
            mark(j + 1);
        }
    for (size_t j = 0; j < marked.size(); ++j)
        if (marked[j])
            watched.push_back(static_cast<int>(j));
    return watched;
}

std::optional<MiThreadRemoval> miThreadRemoval(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& now) {
    if (now.size() >= old.size())
        return std::nullopt;
    MiThreadRemoval removal;
    qsizetype i = 0;
    for (qsizetype j = 0; j < old.size(); ++j) {
        if (i < now.size() && miSameThreadRow(*old[j], *now[i])) {
            removal.kept.append(j);
            ++i;
        } else {
            removal.removed.append(static_cast<int>(j));
        }
    }
    if (i != now.size())
        return std::nullopt;
    return removal;
}
