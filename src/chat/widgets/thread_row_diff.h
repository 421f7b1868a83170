#pragma once

#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "chat/models.h"

/// The identity of a message across replacements: an optimistic message and
/// its stored row share the client id.
[[nodiscard]] QString miThreadRowKey(const MiMessage& message);

/// miThreadRowKey(a) == miThreadRowKey(b), without building the keys.
[[nodiscard]] bool miSameThreadRow(const MiMessage& a, const MiMessage& b);

/// How the thread's rows (newest first) moved between two lists: newer
/// messages at the front, older pages at the end, the rest in place.
struct MiThreadShift {
    qsizetype front = -1;   // where the old first row stands now
    bool inPlace = false;   // the old rows stand together and in order from `front`
    qsizetype appended = 0; // older rows after them, when in place
};
[[nodiscard]] MiThreadShift miThreadShift(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& now);

/// The old rows whose flags can have changed, in order. Flags hang on a row's
/// neighbours and on the partner's read time: while rows only arrive at either
/// end and the read time stays, just the rows at the ends and around a
/// replaced message can change, so that with thousands loaded a new message
/// does not recompute them all.
[[nodiscard]] std::vector<int> miWatchedRows(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& now,
                                             const MiThreadShift& shift, bool readTimeMoved);

/// `now` as `old` with rows taken out: the old indices that went, and the old
/// index of each row that stayed.
struct MiThreadRemoval {
    QList<int> removed;
    QList<qsizetype> kept;
};
/// Empty unless `now` is `old` with some rows taken out.
[[nodiscard]] std::optional<MiThreadRemoval> miThreadRemoval(const QList<MiMessagePtr>& old,
                                                             const QList<MiMessagePtr>& now);
