#pragma once

class QWidget;

/// Fills `owner` with a vertical scroll area holding one column, centred and
/// at most `maxWidth` wide, as the full-window screens use; returns the
/// column, which already has a vertical layout.
QWidget* miCenteredColumn(QWidget* owner, int maxWidth);
