/*
 * Decides, per table and per row, whether a caller may read, insert, update or delete, by matching
 * row columns against the caller's user id, couple id and couple members. Each check needs a
 * signed-in caller, either tested directly or through ownCouple and ownUser. canInsert, canUpdate
 * and canDelete refuse any table they do not name, while canRead applies the couple_id rule to any
 * table it does not name.
 */
#include "row_rules.h"

using namespace Qt::StringLiterals;

namespace {

// A caller with no couple owns no couple row, not even one whose column is empty.
bool ownCouple(const QJsonObject& row, const MiCaller& c, const QString& column = u"couple_id"_s) {
    return c.signedIn && !c.coupleId.isEmpty() && row.value(column).toString() == c.coupleId;
}

bool ownUser(const QJsonObject& row, const MiCaller& c, const QString& column = u"user_id"_s) {
    return c.signedIn && row.value(column).toString() == c.userId;
}

} // namespace

namespace MiRowRules {

bool canRead(const MiTable& t, const QJsonObject& row, const MiCaller& c) {
    if (!c.signedIn)
        return false;
    if (t.name == u"mi_sticker_packs"_s)
        return true;
    if (t.name == u"couples"_s)
        return ownCouple(row, c, u"id"_s);
    // A profile is visible to its own user and to the members listed for the caller's couple.
    if (t.name == u"profiles"_s) {
        const QString id = row.value(u"id"_s).toString();
        return id == c.userId || c.coupleMembers.contains(id);
    }
    return ownCouple(row, c);
}

bool canInsert(const MiTable& t, const QJsonObject& row, const MiCaller& c) {
    if (!c.signedIn)
        return false;
    if (t.name == u"profiles"_s)
        return ownUser(row, c, u"id"_s);
    if (t.name == u"messages"_s)
        return ownCouple(row, c) && ownUser(row, c, u"sender_id"_s);
    if (t.name == u"message_media"_s)
        return ownCouple(row, c);
    if (t.name == u"message_reactions"_s || t.name == u"message_reads"_s)
        return ownCouple(row, c) && ownUser(row, c);
    return false;
}

// Both the old and the new row must pass, so an update cannot move a row to another couple or
// user. Messages must also keep the same sender_id.
bool canUpdate(const MiTable& t, const QJsonObject& oldRow, const QJsonObject& newRow, const MiCaller& c) {
    if (!c.signedIn)
        return false;
    if (t.name == u"couples"_s)
        return ownCouple(oldRow, c, u"id"_s) && ownCouple(newRow, c, u"id"_s);
    if (t.name == u"profiles"_s)
        return ownUser(oldRow, c, u"id"_s) && ownUser(newRow, c, u"id"_s);
    if (t.name == u"messages"_s)
        return ownCouple(oldRow, c) && ownCouple(newRow, c) &&
               oldRow.value(u"sender_id"_s) == newRow.value(u"sender_id"_s);
    if (t.name == u"message_media"_s)
        return ownCouple(oldRow, c) && ownCouple(newRow, c);
    if (t.name == u"message_reactions"_s || t.name == u"message_reads"_s)
        return ownCouple(oldRow, c) && ownCouple(newRow, c) && ownUser(oldRow, c) && ownUser(newRow, c);
    return false;
}

// There is no explicit signedIn test, but each branch goes through ownCouple, which requires it.
bool canDelete(const MiTable& t, const QJsonObject& row, const MiCaller& c) {
    if (t.name == u"messages"_s || t.name == u"message_media"_s)
        return ownCouple(row, c);
    if (t.name == u"message_reactions"_s || t.name == u"message_reads"_s)
        return ownCouple(row, c) && ownUser(row, c);
    return false;
}

} // namespace MiRowRules
