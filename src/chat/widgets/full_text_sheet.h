#pragma once

#include <QString>

class QWidget;
namespace state {
class Container;
}

/// Shows the whole of a long message in a sheet over the app: a heading and
/// the text, read-only, scrollable and selectable (Ctrl+A, Ctrl+C copy it).
/// Escape or a click beside the sheet closes it, and so does locking the
/// app. Nothing happens without a `context`.
void miShowFullText(QWidget* context, state::Container& container, const QString& text);
