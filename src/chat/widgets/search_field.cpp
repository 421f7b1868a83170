/*
 * Keeps the input method's still-composing text beside QLineEdit's committed text, so the search
 * reads what the user sees, and reports changes to that composing text as edits alongside
 * QLineEdit's own textEdited signal.
 */
#include "search_field.h"

#include <QInputMethodEvent>

MiSearchField::MiSearchField(std::function<void()> onEdit, QWidget* parent)
    : QLineEdit(parent), onEdit_(std::move(onEdit)) {
    connect(this, &QLineEdit::textEdited, this, [this] { onEdit_(); });
}

QString MiSearchField::composed() const {
    if (preedit_.isEmpty())
        return text();
    const QString committed = text();
    const int at = cursorPosition();
    // The composing text sits at the caret: committed "ab" with the caret at 1 and composing "c"
    // gives "acb".
    return committed.left(at) + preedit_ + committed.mid(at);
}

void MiSearchField::clearAll() {
    preedit_.clear();
    clear();
}

void MiSearchField::inputMethodEvent(QInputMethodEvent* event) {
    const QString before = text();
    const QString preeditBefore = preedit_;
    // Stored before the base handler runs, which can emit textEdited, so an edit handler reading
    // composed() already sees the new composing text.
    preedit_ = event->preeditString();
    QLineEdit::inputMethodEvent(event);
    // A changed committed text has already been reported as an edit.
    if (text() == before && preedit_ != preeditBefore)
        onEdit_();
}
