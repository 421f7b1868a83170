#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// One entry of the font catalog shared with the phone. Looks refer to
/// catalog entries, never to copies.
struct MiFont {
    QString key;        ///< wire value
    QString label;      ///< Korean name
    QString family;     ///< family name the theme sets
    QString tagline;    ///< Korean one-liner
    QString credit;     ///< credit and licence line
    QList<int> weights; ///< ascending, 100 … 900
    double scale = 1;   ///< optical size factor (carried, not applied)

    /// The 27 entries in catalog order; the first is the default.
    [[nodiscard]] static const QList<MiFont>& all();
    /// The default font, `cute_all`.
    [[nodiscard]] static const MiFont& fallback();
    /// The entry with `key` (after trimming), else the default font.
    [[nodiscard]] static const MiFont& from(const QString& key);

    /// Registers the shipped font files the app always draws with: the
    /// default font and the fallback family (once per process).
    static void loadShipped();
    /// Registers the shipped files of `font`, if any and not yet done, and
    /// maps its catalog family onto the names the files carry. Files nobody
    /// chose stay unread: their pages never count against the app's memory.
    static void load(const MiFont& font);
    /// The family names that the registered files of `font` carry; empty
    /// before `load` and for a family that is not shipped.
    [[nodiscard]] static QStringList fileFamilies(const MiFont& font);
};
