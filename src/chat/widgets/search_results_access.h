#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class MiChatSearchBar;
class MiSearchResultRow;

/// Holds the search bar's result rows (and the rules between them); screen
/// readers see it as the list "검색 결과" with the rows as its items.
class MiSearchResultList : public QWidget {
    Q_OBJECT
  public:
    static inline const QString kName = QStringLiteral("검색 결과");

    explicit MiSearchResultList(QWidget* parent = nullptr);
    /// The rows shown, top to bottom.
    [[nodiscard]] QList<MiSearchResultRow*> rows() const;
};

/// Walks the results from the search field: Down and Up move a current row
/// (Up from the first goes back to the field), Enter opens it. The field keeps
/// the keyboard, so the current row reports the focus to screen readers itself.
class MiSearchResultKeys : public QObject {
  public:
    explicit MiSearchResultKeys(MiChatSearchBar* bar);

    [[nodiscard]] MiSearchResultRow* current() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool _move(int step);
    void _setCurrent(MiSearchResultRow* row);

    MiChatSearchBar* bar_;
    QPointer<MiSearchResultRow> current_;
};

/// "3월 5일": the date of a result as it is read out.
[[nodiscard]] QString miSpokenDate(const QDate& date);
