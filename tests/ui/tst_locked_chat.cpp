// Locked, the conversation is out of every tool's reach: the partner's phone
// writes while the app is locked, and an accessibility client walking the
// app's tree (as the AT-SPI bridge hands it on) reads none of it, nor hears
// of it; every other window of the app closes, and nothing is sent until the
// PIN is typed.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoroTask>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <state/state.h>
#include <ui/indexed_list_view.h>

#include "activate.h"
#include "app_fixture.h"
#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/widgets/composer.h"
#include "gate.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "lock/tray.h"
#include "screen_reader_log.h"
#include "session/session_providers.h"

namespace {
constexpr int kServerWait = 15000;
const QString kPin = QStringLiteral("4826");

/// Every text an accessibility client can read from `iface` and below it:
/// the names, descriptions, values and help of each object, and the whole
/// text of those that offer text.
void readAll(QAccessibleInterface* iface, QStringList& out, QSet<QAccessible::Id>& seen, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 64)
        return;
    const QAccessible::Id id = QAccessible::uniqueId(iface);
    if (seen.contains(id))
        return;
    seen.insert(id);
    for (const auto t : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
        if (const QString text = iface->text(t); !text.isEmpty())
            out << text;
    if (QAccessibleTextInterface* text = iface->textInterface())
        out << text->text(0, text->characterCount());
    for (int i = 0; i < iface->childCount(); ++i)
        readAll(iface->child(i), out, seen, depth + 1);
}

/// What a client reads of the app, from the application object down, and
/// from each window shown (popups are not the application's children).
QStringList readTheApp() {
    QStringList out;
    QSet<QAccessible::Id> seen;
    readAll(QAccessible::queryAccessibleInterface(qApp), out, seen);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            readAll(QAccessible::queryAccessibleInterface(w), out, seen);
    return out;
}

QStringList containing(const QStringList& texts, const QStringList& secrets) {
    QStringList out;
    for (const auto& text : texts)
        for (const auto& secret : secrets)
            if (text.contains(secret))
                out << text;
    return out;
}
} // namespace

class LockedChatTest : public QObject, MiAppFixture {
    Q_OBJECT

    std::unique_ptr<MiGate> gate_;

    MiChatScreen* chat() const { return qobject_cast<MiChatScreen*>(gate_->pageWidget()); }
    QList<MiMessagePtr> loaded() {
        const auto value = container->read(chatProvider);
        return value.valueOrNull() ? value.valueOrNull()->messages : QList<MiMessagePtr>{};
    }
    bool hasLoaded(const QString& body) {
        const auto now = loaded();
        return std::any_of(now.cbegin(), now.cend(), [&](const MiMessagePtr& m) { return m->body == body; });
    }
    int imagesOnServer() {
        const auto reply =
            server.get(QStringLiteral("/rest/v1/messages?select=id&type=eq.image&couple_id=eq.") + coupleId(), meToken);
        return reply.status == 200 ? static_cast<int>(reply.array().size()) : -1;
    }

    // The app signed in as "나" with a PIN set, its gate in an active window
    // showing the conversation.
    void openApp() {
        startApp({trayProvider.overrideWithValue(nullptr)});
        QCoro::waitFor(container->read(lockStoreProvider)->set(kPin));
        container->invalidate(pinSetProvider);
        gate_ = std::make_unique<MiGate>(*container);
        gate_->resize(480, 700);
        gate_->show();
        QVERIFY(mitest::activate(gate_.get()));
        QVERIFY(QTest::qWaitForWindowActive(gate_.get()));
        QTRY_COMPARE_WITH_TIMEOUT(gate_->page(), MiGate::Page::Chat, kServerWait);
        QTRY_COMPARE_WITH_TIMEOUT(chat()->page(), MiChatScreen::Page::conversation, kServerWait);
    }

    void typePin() {
        QTest::keyClicks(gate_->lockOverlay(), kPin);
        QTRY_VERIFY(!gate_->lockShown());
    }

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QVERIFY(start());
    }
    void init() { mitest::listenAsScreenReader(); }
    void cleanup() {
        ui::installAccessibleEventSink(nullptr);
        gate_.reset();
        stopApp();
    }

    void theLockedAppReadsNothingOfTheConversation() {
        clearMessages();
        const QString before = QStringLiteral("잠그기 전에 온 말 %1").arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(!partner().say(before).isEmpty());
        openApp();
        QTRY_VERIFY_WITH_TIMEOUT(hasLoaded(before), kServerWait);
        QTRY_VERIFY(container->read(partnerProvider).has_value());
        const QString partnerName = container->read(partnerProvider)->name;
        QVERIFY(!partnerName.isEmpty());

        auto* field = chat()->composer()->field();
        const QString draft = QStringLiteral("a draft not sent yet");
        field->setFocus();
        QTest::keyClicks(field, draft);
        QTRY_VERIFY(field->hasFocus());
        ui::IndexedListView* list = chat()->listView();
        const int offset = list->scrollOffset();

        // The walk does find the conversation while it shows.
        const QStringList secretsBefore{before, partnerName, draft};
        for (const auto& secret : secretsBefore)
            QTRY_VERIFY2(!containing(readTheApp(), {secret}).isEmpty(), qPrintable(secret));

        container->notifier(lockedProvider).lock();
        QVERIFY(gate_->lockShown());
        mitest::toldLog().clear();
        QStringList secrets = secretsBefore;
        for (int i = 0; i < 6; ++i) {
            const QString text = QStringLiteral("잠긴 동안 온 말 %1").arg(i);
            QVERIFY(!partner().say(text).isEmpty());
            secrets << text;
        }
        QTRY_VERIFY_WITH_TIMEOUT(hasLoaded(secrets.last()), kServerWait);
        QCoreApplication::processEvents();                // the thread follows the state on the next turn
        QCOMPARE(list->rows()->count(), loaded().size()); // the rows are there, under the lock

        const QStringList locked = readTheApp();
        QVERIFY2(containing(locked, secrets).isEmpty(),
                 qPrintable(QStringLiteral("read through the lock: ") + containing(locked, secrets).join(u" | ")));
        QVERIFY(locked.contains(QStringLiteral("비밀번호를 입력하세요"))); // the lock screen itself reads
        QStringList told;
        for (const auto& t : mitest::toldLog())
            told << t.name;
        QVERIFY2(containing(told, secrets).isEmpty(), qPrintable(containing(told, secrets).join(u" | ")));
        // Nor is the focus told to be anywhere in the chat.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(gate_.get());
        QAccessibleInterface* focus = window->focusChild();
        auto* focused = focus ? qobject_cast<QWidget*>(focus->object()) : nullptr;
        QVERIFY(focused && (focused == gate_->lockOverlay() || gate_->lockOverlay()->isAncestorOf(focused)));

        // The PIN, typed, brings everything back as it was.
        typePin();
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->toPlainText(), draft);
        QCOMPARE(list->scrollOffset(), offset);
        QTRY_VERIFY(!containing(readTheApp(), {secrets.last()}).isEmpty());
    }

    void lockingClosesEveryOtherWindowAndSendsNothingPicked() {
        clearMessages();
        openApp();
        const int imagesBefore = imagesOnServer();
        QVERIFY(imagesBefore >= 0);
        QTemporaryDir dir;
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString file = dir.filePath(QStringLiteral("picked.png"));
        QVERIFY(picture.save(file));

        // The picture picker, a file picked in it but not yet confirmed.
        MiComposer* composer = chat()->composer();
        composer->pictureButton()->click();
        QPointer<QFileDialog> picker;
        QTRY_VERIFY(picker = chat()->findChild<QFileDialog*>(QStringLiteral("miPictureDialog")));
        QTRY_VERIFY(picker->isVisible());
        picker->setDirectory(dir.path());
        picker->selectFile(file);
        // And a window of another kind the chat opened.
        QPointer<QWidget> other = new QWidget(chat(), Qt::Window);
        other->setWindowTitle(QStringLiteral("하늘의 사진"));
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(other));

        container->notifier(lockedProvider).lock();
        QVERIFY(!picker || !picker->isVisible());
        QVERIFY(!other || !other->isVisible());
        QTRY_VERIFY(!picker); // it goes with its pick
        QStringList shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                shown << QString::fromLatin1(w->metaObject()->className());
        QCOMPARE(shown, QStringList{QStringLiteral("MiGate")});

        // Pictures handed to the composer under the lock (a drop that was
        // under way) are refused, and said so once it opens.
        composer->sendPhotos({MiPhotoSource::file(file)});
        QTRY_VERIFY(!composer->preparingPhotos());
        QTest::qWait(300);
        QCOMPARE(imagesOnServer(), imagesBefore);
        QVERIFY(std::none_of(loaded().cbegin(), loaded().cend(),
                             [](const MiMessagePtr& m) { return m->type == MiMessageType::image; }));

        const auto refusal = miLockedRefusal(*container);
        QVERIFY(refusal);
        typePin();
        QCOMPARE(composer->notice(), *refusal);
        composer->sendPhotos({MiPhotoSource::file(file)});
        QTRY_COMPARE_WITH_TIMEOUT(imagesOnServer(), imagesBefore + 1, kServerWait);
    }
};

QTEST_MAIN(LockedChatTest)
#include "tst_locked_chat.moc"
