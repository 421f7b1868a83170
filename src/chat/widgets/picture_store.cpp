/*
 * Tracks which picture keys were requested, loaded or failed. put and fail ignore keys that are no
 * longer requested, and keepOnly prunes all three sets to the kept keys.
 */
#include "picture_store.h"

#include <iterator>

QStringList MiPictureStore::takeWanted(const QStringList& keys) {
    QStringList out;
    for (const auto& key : keys) {
        // A repeated key, even within one call, is returned once: ["a","b","a"] on an empty store
        // gives ["a","b"].
        if (requested_.contains(key))
            continue;
        requested_.insert(key);
        out.append(key);
    }
    return out;
}

bool MiPictureStore::put(const QString& key, const QImage& image) {
    if (!requested_.contains(key))
        return false;
    images_.insert(key, image);
    return true;
}

bool MiPictureStore::fail(const QString& key) {
    if (!requested_.contains(key))
        return false;
    failed_.insert(key);
    return true;
}

void MiPictureStore::keepOnly(const QSet<QString>& keep) {
    for (auto it = images_.begin(); it != images_.end();)
        it = keep.contains(it.key()) ? std::next(it) : images_.erase(it);
    for (auto it = failed_.begin(); it != failed_.end();)
        it = keep.contains(*it) ? std::next(it) : failed_.erase(it);
    for (auto it = requested_.begin(); it != requested_.end();)
        it = keep.contains(*it) ? std::next(it) : requested_.erase(it);
}
