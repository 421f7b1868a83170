#pragma once

#include <functional>

#include <QLineEdit>

/// The search bar's field. QLineEdit keeps the syllable an input method is
/// composing out of text() and reports no edit for it; the search wants it,
/// as the user sees it. No Q_OBJECT: to the end-to-end inspector it is the
/// QLineEdit it behaves as.
class MiSearchField : public QLineEdit {
  public:
    /// `onEdit` runs on each edit of the user's, composing included.
    MiSearchField(std::function<void()> onEdit, QWidget* parent = nullptr);

    /// The text with the syllable still being composed at the caret.
    [[nodiscard]] QString composed() const;
    /// For a field emptied by the program, which is no edit of the user's.
    void clearAll();

  protected:
    void inputMethodEvent(QInputMethodEvent* event) override;

  private:
    std::function<void()> onEdit_;
    QString preedit_;
};
