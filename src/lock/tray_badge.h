#pragma once

#include <QImage>

class MiTheme;

/// `icon` with the unread `count` on a small disc in its top-right corner:
/// the disc in `accent`, the number in `onAccent` and the micro text style
/// (shrunk to fit), "99+" beyond 99. A count of 0 leaves the icon as it is.
QImage miTrayBadge(const QImage& icon, int count, const MiTheme& theme);
