// The window's Ui: the snack bar queue (durations, owners, actions), confirmations and progress dialogs
// (dismissible or not), and the route stack with its observer.

#include "app/shell/shell_ui.h"
#include "app/utils/route_observer.h"
#include "tests/support/isolated_home.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Starts a confirmation and stores its answer once given. QCoro runs a task at once up to its
// first wait, so the dialog is already open on return. answer is a reference and must outlive the
// dialog.
QCoro::Task<> ask(std::optional<bool> &answer, bool dismissible = true, bool confirmEnabled = true)
{
    ConfirmRequest request;
    request.title = QStringLiteral("Supprimer ?");
    request.dismissible = dismissible;
    request.confirmEnabled = confirmEnabled;
    answer = co_await Ui::instance().confirm(request);
}

// The optional tells a screen still open (no value) from one closed without a result (an empty
// QVariant).
QCoro::Task<> open(std::optional<QVariant> &result)
{
    result = co_await Ui::instance().pushForResult(QUrl(QStringLiteral("qrc:/camera.qml")), {});
}

} // namespace

// Each test function builds its own ShellUi, and ask and open reach it through Ui::instance(), so
// the object must exist before they are called.
class TestShellUi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installsItselfWhileItExists()
    {
        {
            ShellUi ui;
            QCOMPARE(&Ui::instance(), static_cast<Ui *>(&ui));
        }
        // With the ShellUi gone, instance() still returns a Ui, but no longer that one.
        QVERIFY(dynamic_cast<ShellUi *>(&Ui::instance()) == nullptr);
    }

    void snackBarsQueueWithTheirDurations()
    {
        ShellUi ui;
        QObject owner;
        ui.showSnackBar(&owner, QStringLiteral("un"), std::chrono::milliseconds(150));
        ui.showSnackBar(&owner, QStringLiteral("deux"), std::chrono::milliseconds(150));
        QCOMPARE(ui.snackBarText(), QStringLiteral("un"));
        // The second text waits about 150 ms for the first to end; the generous limit covers slow
        // machines.
        QTRY_COMPARE_WITH_TIMEOUT(ui.snackBarText(), QStringLiteral("deux"), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!ui.snackBarVisible(), 1000);
    }

    void snackBarsGoWithTheirScreen()
    {
        ShellUi ui;
        auto screen = std::make_unique<QObject>();
        QObject other;
        ui.showSnackBar(screen.get(), QStringLiteral("écran"));
        ui.showSnackBar(screen.get(), QStringLiteral("écran 2"));
        ui.showSnackBar(&other, QStringLiteral("autre"));
        // Destroying the owner must drop both its shown message and its queued one; the check that
        // follows does not wait, so the change has to be immediate.
        screen.reset();
        QCOMPARE(ui.snackBarText(), QStringLiteral("autre"));
    }

    void snackBarActionRunsOnceAndCloses()
    {
        ShellUi ui;
        int pressed = 0;
        ui.showSnackBar(nullptr, QStringLiteral("Photo supprimée"), Ui::kSnackBarDuration,
            SnackBarAction{QStringLiteral("Annuler"), [&pressed] { ++pressed; }});
        QCOMPARE(ui.snackBarActionLabel(), QStringLiteral("Annuler"));
        ui.snackBarActionPressed();
        // The first press closed the bar, so this one finds no action left and the count stays at
        // 1.
        ui.snackBarActionPressed();
        QCOMPARE(pressed, 1);
        QVERIFY(!ui.snackBarVisible());
    }

    // A message that stays until closed keeps its colour, outlives any timer, and gives way to a newer one.
    void stickyColouredSnackBarGivesWayToANewerOne()
    {
        ShellUi ui;
        ui.showColoredSnackBar(nullptr, QStringLiteral("Échec envoi : x"), QStringLiteral("#C62828"), Ui::kUntilClosed,
            SnackBarAction{QStringLiteral("Fermer"), {}});
        QCOMPARE(ui.snackBarColor(), QStringLiteral("#C62828"));
        QTest::qWait(300);
        QVERIFY(ui.snackBarVisible());
        // Unlike two timed messages, which queue, this one takes over at once from the sticky one.
        ui.showSnackBar(nullptr, QStringLiteral("Photo supprimée"), std::chrono::milliseconds(100));
        QCOMPARE(ui.snackBarText(), QStringLiteral("Photo supprimée"));
        // The colour belongs to its message and must not pass to the next.
        QCOMPARE(ui.snackBarColor(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!ui.snackBarVisible(), 1000);
    }

    // Only an open progress dialog takes a new text and fraction; a confirmation never does.
    void progressUpdatesReachOpenProgressDialogsOnly()
    {
        ShellUi ui;
        QSignalSpy updated(&ui, &ShellUi::progressUpdated);
        std::optional<bool> answer;
        ask(answer);
        const int progress = ui.showProgress(QStringLiteral("Préparation…"));
        ui.updateProgress(progress, QStringLiteral("Envoi en cours"), QStringLiteral("Compression…"), 0.2);
        // Ids are taken to be consecutive: progress - 1 is the confirmation opened just before,
        // whose text must not change.
        ui.updateProgress(progress - 1, QStringLiteral("Envoi en cours"), QStringLiteral("x"), 0.5);
        ui.closeProgress(progress);
        ui.updateProgress(progress, QStringLiteral("Envoi en cours"), QStringLiteral("Terminé"), 1);
        // Three updates were asked for: one to the open progress, one to a confirmation, one after
        // closing. Only the first may signal.
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated[0][2].toString(), QStringLiteral("Compression…"));
        QCOMPARE(updated[0][3].toDouble(), 0.2);
        // Answers the confirmation, so that the coroutine writes to answer while it still exists.
        ui.closeAllAboveFirst();
        QTRY_VERIFY(answer.has_value());
    }

    void confirmations_data()
    {
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("expected"); // 1 yes, 0 no, -1 still open
        QTest::newRow("yes") << true << "yes" << 1;
        QTest::newRow("no") << true << "no" << 0;
        QTest::newRow("dismissed") << true << "dismiss" << 0;
        QTest::newRow("not dismissible") << false << "dismiss" << -1;
        QTest::newRow("back on a dismissible one") << true << "back" << 0;
        QTest::newRow("back on a fixed one") << false << "back" << -1;
        QTest::newRow("yes while disabled") << true << "yes disabled" << -1;
        QTest::newRow("no while yes is disabled") << true << "no disabled" << 0;
    }
    void confirmations()
    {
        QFETCH(bool, dismissible);
        QFETCH(QString, action);
        ShellUi ui;
        QSignalSpy opened(&ui, &ShellUi::dialogOpened);
        std::optional<bool> answer;
        // The suffix sets up the dialog and the first word picks the answer: "yes disabled" opens
        // it with confirming switched off, then answers yes.
        const bool disabled = action.endsWith(QLatin1String(" disabled"));
        auto task = ask(answer, dismissible, !disabled);
        QCOMPARE(opened.size(), 1);
        // Argument 7 of dialogOpened tells whether confirming is enabled, argument 0 is the
        // dialog's id.
        QCOMPARE(opened.first().at(7).toBool(), !disabled);
        const int id = opened.first().at(0).toInt();
        if (action.startsWith(QLatin1String("yes")) || action.startsWith(QLatin1String("no")))
            ui.answerDialog(id, action.startsWith(QLatin1String("yes")));
        else if (action == "dismiss")
            ui.dismissDialog(id);
        else
            ui.back();
        QFETCH(int, expected);
        // -1 becomes no value, 0 becomes false and 1 becomes true.
        const std::optional<bool> wanted = expected < 0 ? std::nullopt : std::optional<bool>(expected == 1);
        QTRY_COMPARE(answer, wanted);
        // Rows expecting -1 match at once, so a late answer would go unseen without this pause and
        // second look.
        QTest::qWait(20);
        QCOMPARE(answer, wanted);
        // A dialog left open is answered before `answer` goes out of scope.
        ui.closeAllAboveFirst();
        QTRY_VERIFY(answer.has_value());
    }

    void closeAllAboveFirstClosesDialogsAndScreens()
    {
        ShellUi ui;
        struct Aware : RouteAware {
            int popNext = 0;
            void didPopNext() override { ++popNext; }
        } home;
        // The observer gets the address of a local, hence the unsubscribe at the end of the
        // function.
        routeObserver().subscribe(&home, Ui::kFirstRoute);
        QSignalSpy popAll(&ui, &ShellUi::popAllRequested);
        QSignalSpy closed(&ui, &ShellUi::dialogClosed);

        ui.push(QUrl(QStringLiteral("qrc:/a.qml")));
        ui.push(QUrl(QStringLiteral("qrc:/b.qml")));
        QCOMPARE(ui.depth(), 2);
        bool progressTold = false;
        ui.showProgress(QStringLiteral("Envoi…"), false, [&progressTold] { progressTold = true; });
        std::optional<bool> answer;
        auto task = ask(answer);

        ui.closeAllAboveFirst();
        // Closing everything counts as "no" for the waiting confirmation.
        QTRY_COMPARE(answer, std::optional<bool>(false));
        QVERIFY(progressTold);
        QCOMPARE(closed.size(), 2);
        QCOMPARE(popAll.size(), 1);
        QCOMPARE(ui.depth(), 0);
        QCOMPARE(ui.currentRoute(), Ui::kFirstRoute);
        // Two screens went, yet the first route hears only once that it is on top again.
        QCOMPARE(home.popNext, 1);
        ui.pop(); // never the first route
        QCOMPARE(home.popNext, 1);
        routeObserver().unsubscribe(&home);
    }

    // A screen opened for a result hands it to its opener when it closes itself with one; closed any other
    // way (back action, everything closed, a screen that is not on top asking) the opener gets nothing and
    // is never left waiting.
    void screensOpenedForAResult_data()
    {
        QTest::addColumn<QString>("closing");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("closes itself with a result") << "result" << QVariant(QStringLiteral("/photos/1.jpg"));
        QTest::newRow("back action") << "back" << QVariant();
        QTest::newRow("everything closed") << "all" << QVariant();
    }
    void screensOpenedForAResult()
    {
        QFETCH(QString, closing);
        QFETCH(QVariant, expected);
        ShellUi ui;
        std::optional<QVariant> result;
        auto task = open(result);
        // open has already pushed its screen, so this is that screen's id.
        const int route = ui.currentRoute();
        QVERIFY(route != Ui::kFirstRoute);
        ui.push(QUrl(QStringLiteral("qrc:/above.qml")));
        ui.closeWithResult(route, QStringLiteral("/ignored.jpg")); // not on top: nothing happens
        QCOMPARE(ui.depth(), 2);
        // Takes off only the upper screen; the one awaiting a result is on top again and can now
        // close.
        ui.pop();
        if (closing == QLatin1String("result"))
            ui.closeWithResult(route, expected);
        else if (closing == QLatin1String("back"))
            ui.back();
        else
            ui.closeAllAboveFirst();
        QCOMPARE(ui.depth(), 0);
        // A value must arrive in all three rows, if only an empty QVariant.
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, expected);
    }
};

ZENTOVA_TEST_MAIN(TestShellUi)
#include "tst_shell_ui.moc"
