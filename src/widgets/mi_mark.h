#pragma once

#include <QPixmap>

/// The app's mark (512 px), decoded once and shared by the window icon and
/// every logo: each decode costs a megabyte and milliseconds at start-up.
[[nodiscard]] const QPixmap& miMarkPixmap();
