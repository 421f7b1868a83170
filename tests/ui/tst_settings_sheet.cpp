/*
 * Drives the settings sheet through miShowSettings inside a coroutine and checks its rows against
 * the shared state container. The switches write pcSettingsProvider and the preferences, and the
 * lock rows set lockedProvider or hand a PIN page to the callback. Sign-out clears the stored PIN,
 * and the sheet closes when the app locks or when its parent page is deleted. The Fixture builds
 * on the fake platform, overrides the platform and auth repository providers, records pages given
 * to the callback, and sets closed once the awaited call returns. The last test swaps the
 * translucency check to cover both the masked and the translucent outline.
 */
#include <QAbstractButton>
#include <QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <state/state.h>
#include <ui/window_shape.h>

#include "auth/auth_repository.h"
#include "core/platform_provider.h"
#include "fake_platform.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "lock/pin_screen.h"
#include "settings/pc_settings.h"
#include "settings/settings_sheet.h"

namespace {
struct Fixture : MiFakePlatform {
    // The platform provider is overridden with the fake services and the auth repository with one
    // built on nullptr, so every row reads and writes only state the test owns.
    state::Container container{{platformProvider.overrideWithValue(&services),
                                authRepositoryProvider.overrideWithValue(std::make_shared<MiAuthRepository>(nullptr))}};
    // The sheet is opened with chat as its parent, which is how open() finds it afterwards among
    // chat's children.
    QWidget chat;
    QList<QWidget*> pages;
    bool closed = false;

    // Opens the sheet; returns it once it is shown.
    MiSettingsDialog* open() {
        // Calling the coroutine runs it up to its first suspension, so the sheet exists when
        // task(this) returns. The fixture comes in as a parameter, copied into the coroutine
        // frame, rather than as a capture living in a lambda object that dies when open() returns.
        auto task = [](Fixture* f) -> QCoro::Task<> {
            co_await miShowSettings(&f->chat, &f->container, [f](QWidget* page) { f->pages << page; });
            f->closed = true;
        };
        task(this);
        // Yields nullptr if no MiSettingsDialog was created under chat, which the tests check with
        // QVERIFY.
        return chat.findChild<MiSettingsDialog*>();
    }
    // qobject_cast gives nullptr when the row with that title is not a T.
    template <class T> T* child(MiSettingsDialog* sheet, const QString& title) {
        return qobject_cast<T*>(sheet->findRow(title));
    }
};

// Returns the first button inside the titled row; findRow's result is used without a check, so the
// title must exist.
QAbstractButton* switchOf(MiSettingsDialog* sheet, const QString& title) {
    return sheet->findRow(title)->findChild<QAbstractButton*>();
}
} // namespace

class SettingsSheetTest : public QObject {
    Q_OBJECT
  private slots:
    void theSwitchesFollowTheSettings() {
        Fixture f;
        auto* sheet = f.open();
        QVERIFY(sheet);
        auto* notify = switchOf(sheet, QStringLiteral("메시지 알림"));
        auto* body = switchOf(sheet, QStringLiteral("알림에 내용 보이기"));
        // By default both switches are on and the body switch is enabled.
        QVERIFY(notify->isChecked() && body->isChecked() && body->isEnabled());

        body->click();
        // QTRY is used because the write into the container may land after the click returns.
        QTRY_COMPARE(f.container.read(pcSettingsProvider).notifyBody, false);
        // The row's last QLabel is its subtitle, whose text follows the body switch.
        QTRY_VERIFY(sheet->findRow(QStringLiteral("알림에 내용 보이기"))->findChildren<QLabel*>().constLast()->text() ==
                    QStringLiteral("「새 메시지가 왔어요」만 보여요"));

        // The body switch is turned back on first, then notifications off, which disables the body
        // switch while leaving it checked.
        body->click();
        notify->click();
        QTRY_VERIFY(!body->isEnabled());
        QVERIFY(body->isChecked()); // still shows its value
        QVERIFY(!f.container.read(pcSettingsProvider).notify);
        // Rejecting ends the dialog, so the awaiting coroutine resumes and sets closed.
        sheet->reject();
        QTRY_VERIFY(f.closed);
    }

    void lockAtStartIsAStoredSwitch() {
        Fixture f;
        auto* sheet = f.open();
        auto* row = sheet->findRow(QStringLiteral("시작할 때 잠그기"));
        QVERIFY(row);
        auto* toggle = switchOf(sheet, QStringLiteral("시작할 때 잠그기"));
        QVERIFY(!toggle->isChecked() && toggle->isEnabled()); // off by default
        QCOMPARE(row->findChildren<QLabel*>().constLast()->text(), QStringLiteral("열 때마다 비밀번호부터 물어요"));
        toggle->click();
        QTRY_VERIFY(f.container.read(pcSettingsProvider).lockAtStart);
        // The switch is kept both in the container state and in the fake preferences under
        // kLockAtStartKey.
        QCOMPARE(f.preferences.values.value(PcSettingsNotifier::kLockAtStartKey), QVariant(true));
        QVERIFY(!f.container.read(lockedProvider)); // it acts at the next start, not now
        sheet->reject();
        QTRY_VERIFY(f.closed);
    }

    // The sheet is a window of its own: left open it would stay above the lock
    // screen, with sign-out and the switches working while locked.
    void lockingClosesTheSheet() {
        Fixture f;
        QPointer<MiSettingsDialog> sheet = f.open();
        QVERIFY(sheet->isVisible());
        // The sheet must be hidden synchronously, since the next check has no QTRY, and deleted
        // later, which the QPointer sees as null.
        f.container.notifier(lockedProvider).lock();
        QVERIFY(!sheet || !sheet->isVisible());
        QTRY_VERIFY(f.closed);
        QTRY_VERIFY(!sheet);
        QVERIFY(f.container.read(lockedProvider));
        // Closing because of a lock hands no page to the callback.
        QVERIFY(f.pages.isEmpty());
    }

    // Signing out elsewhere takes the chat page and the sheet on it away; the
    // wait for the sheet ends all the same.
    void theSheetGoesWithItsPage() {
        Fixture f;
        // The page is heap allocated so that deleting it destroys the sheet as its child.
        auto* page = new QWidget;
        bool closed = false;
        auto task = [](Fixture* fx, QWidget* context, bool* done) -> QCoro::Task<> {
            co_await miShowSettings(context, &fx->container, [](QWidget*) {});
            *done = true;
        };
        task(&f, page, &closed);
        QPointer<MiSettingsDialog> sheet = page->findChild<MiSettingsDialog*>();
        QVERIFY(sheet && sheet->isVisible());
        // Deleting the page must destroy the sheet at once and still let the awaited call return.
        delete page;
        QVERIFY(!sheet);
        QTRY_VERIFY(closed);
    }

    void lockNowClosesAndLocks() {
        Fixture f;
        auto* sheet = f.open();
        // The row for locking now is itself a button.
        qobject_cast<QAbstractButton*>(sheet->findRow(QStringLiteral("지금 잠그기")))->click();
        QTRY_VERIFY(f.closed);
        QVERIFY(f.container.read(lockedProvider));
    }

    void changingThePinOpensThePage() {
        Fixture f;
        auto* sheet = f.open();
        qobject_cast<QAbstractButton*>(sheet->findRow(QStringLiteral("비밀번호 바꾸기")))->click();
        QTRY_VERIFY(f.closed);
        // Exactly one page, a MiPinScreen in change mode, reaches the callback, and the test then
        // owns and deletes it.
        QCOMPARE(f.pages.size(), 1);
        auto* page = qobject_cast<MiPinScreen*>(f.pages[0]);
        QVERIFY(page);
        QCOMPARE(page->mode(), MiPinMode::change);
        delete page;
    }

    void signingOutForgetsThePin() {
        Fixture f;
        // A PIN is stored first, blocking on waitFor, so sign-out has something to clear.
        QCoro::waitFor(f.container.read(lockStoreProvider)->set(QStringLiteral("1234")));
        auto* sheet = f.open();
        qobject_cast<QAbstractButton*>(sheet->findRow(QStringLiteral("이 PC 에서 로그아웃")))->click();
        QTRY_VERIFY(f.closed);
        QVERIFY(!QCoro::waitFor(f.container.read(lockStoreProvider)->isSet()));
        // pinSetProvider loads asynchronously, so the test waits until it holds data before
        // checking that it reports false.
        QTRY_VERIFY(f.container.read(pinSetProvider).isData());
        QVERIFY(!f.container.read(pinSetProvider).value());
    }

    // On an X server without a compositor translucent corners show black, so
    // the dialog takes a mask of its rounded outline instead, following its
    // size; where windows composite it stays translucent and unmasked.
    void theCornersAreCutWhereNothingComposites() {
        // The check reports no compositor for the first fixture.
        ui::setTranslucencyCheck([] { return false; });
        {
            Fixture f;
            auto* sheet = f.open();
            QVERIFY(sheet);
            QVERIFY(!sheet->testAttribute(Qt::WA_TranslucentBackground));
            QRect r = sheet->rect();
            QVERIFY(!sheet->mask().isEmpty());
            // Each of the four corners must fall outside the rounded mask.
            for (const QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
                QVERIFY2(!sheet->mask().contains(corner),
                         qPrintable(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())));
            QVERIFY(sheet->mask().contains(r.center()));
            // Points one pixel inside the top and left edges at their middles stay in the mask, so
            // only the corners are cut.
            QVERIFY(sheet->mask().contains(QPoint(r.center().x(), 1)));
            QVERIFY(sheet->mask().contains(QPoint(1, r.center().y())));

            // After growing by 60 px the mask must follow: a point just above the new bottom is
            // inside, and the new bottom-right corner is outside.
            sheet->resize(r.width(), r.height() + 60);
            r = sheet->rect();
            QVERIFY(sheet->mask().contains(QPoint(r.center().x(), r.bottom() - 1)));
            QVERIFY(!sheet->mask().contains(r.bottomRight()));
            sheet->reject();
            QTRY_VERIFY(f.closed);
        }
        ui::setTranslucencyCheck([] { return true; });
        {
            Fixture f;
            auto* sheet = f.open();
            QVERIFY(sheet);
            QVERIFY(sheet->testAttribute(Qt::WA_TranslucentBackground));
            QVERIFY(sheet->mask().isEmpty());
            sheet->reject();
            QTRY_VERIFY(f.closed);
        }
        // An empty function resets the check so the override ends with this test.
        ui::setTranslucencyCheck({});
    }
};

QTEST_MAIN(SettingsSheetTest)
#include "tst_settings_sheet.moc"
