#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace state {
class Container;
}
class MiChatThread;

/// Fetches the pictures and sticker images the thread's rows ask for and
/// hands them back to the thread. The thread must outlive the loader's
/// deliveries: the screen that owns both deletes the thread last thing.
class MiThreadImageLoader : public QObject {
    Q_OBJECT
  public:
    MiThreadImageLoader(state::Container& container, MiChatThread* thread, QObject* parent = nullptr);

    /// A picture stored at `path` in the chat media bucket; a path that is no
    /// object of the bucket fails at once, rather than a box waiting for nothing.
    QCoro::Task<> loadPicture(QString path);
    void loadSticker(const QString& url);

  private:
    state::Container& container_;
    MiChatThread* thread_;
};
