#pragma once

#include <ui/thin_scroll_bar.h>

#include "theme/mi_colors.h"

class QAbstractScrollArea;

/// The thin bar's colours in a mood: the faint ink at rest, the accent under
/// the pointer.
[[nodiscard]] ui::ThinScrollBar::Colors miScrollBarColors(const MiColors& colors);

/// Gives `area` the look's thin vertical scroll bar, coloured from the mood
/// of the window it is in (read when painted, so a new mood shows at once).
ui::ThinScrollBar* miUseThinScrollBar(QAbstractScrollArea* area);
