#pragma once

#include <QList>
#include <QString>
#include <QUrl>

/// An address in a message's text that opens on a click. What opens is the
/// address as it stands in the text: there is no other target behind it.
struct MiTextLink {
    int start = 0;  ///< in UTF-16 code units
    int length = 0; ///< in UTF-16 code units
    QUrl url;
    bool operator==(const MiTextLink&) const = default;
};

/// The http, https and mailto addresses in `text`, in order. Other schemes
/// (javascript:, file:, data:, an app's own) stay plain text. An address ends
/// at white space or at the first character outside printable ASCII, so Korean
/// written straight after it ("…/help에서") is not part of it; trailing
/// punctuation and closing brackets without an opening one inside are left out.
[[nodiscard]] QList<MiTextLink> miFindLinks(const QString& text);

/// The link covering text position `position`, or null.
[[nodiscard]] const MiTextLink* miLinkAt(const QList<MiTextLink>& links, int position);
