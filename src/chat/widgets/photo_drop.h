#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

#include "chat/photo_prep.h"

class QWidget;

/// Lets pictures be dropped onto the widgets it watches: while a drag that
/// carries pictures is over one, a hint covers the overlay's host; a drop
/// hands the pictures on. Other drags (text) pass by untouched.
class MiPhotoDropTarget : public QObject {
    Q_OBJECT
  public:
    using Callback = std::function<void(QList<MiPhotoSource> sources)>;
    static inline const QString kHint = QStringLiteral("여기에 놓으면 사진을 보내요");

    /// The hint is drawn over `overlayHost`, which also owns this target.
    MiPhotoDropTarget(QWidget* overlayHost, Callback onDrop);

    /// Accepts drops on `widget` too (a text field: on its viewport).
    void watch(QWidget* widget);
    /// The hint, for tests: visible while a picture drag is over a watched widget.
    [[nodiscard]] QWidget* hint() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class Hint;

    void _showHint(bool on);

    Callback onDrop_;
    QPointer<QWidget> host_;
    Hint* hint_;
};
