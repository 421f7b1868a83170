#pragma once

#include "schema.h"

#include <QJsonObject>
#include <QStringList>

// Who is asking: the user of a verified access token, or an anonymous key holder.
struct MiCaller {
    bool signedIn = false;
    QString userId;
    QString sessionId;
    QString coupleId;
    QStringList coupleMembers;
};

// The row-level rules: a signed-in user reads and writes only the rows of his
// or her own couple; the sticker catalog is readable by every signed-in user.
namespace MiRowRules {
[[nodiscard]] bool canRead(const MiTable& table, const QJsonObject& row, const MiCaller& caller);
[[nodiscard]] bool canInsert(const MiTable& table, const QJsonObject& row, const MiCaller& caller);
[[nodiscard]] bool canUpdate(const MiTable& table, const QJsonObject& oldRow, const QJsonObject& newRow,
                             const MiCaller& caller);
[[nodiscard]] bool canDelete(const MiTable& table, const QJsonObject& row, const MiCaller& caller);
} // namespace MiRowRules
