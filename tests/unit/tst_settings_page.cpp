// The settings screen's controller: loading, the retention choice and custom days, the labels, the lenses,
// saving (order, revision, snack bar, callback), the cleanup on demand and the directory profile.

#include "app/controllers/auth_controller.h"
#include "app/features/settings/settings_page.h"
#include "app/services/app_context.h"
#include "app/services/background_upload_service.h"
#include "app/services/preference_keys.h"
#include "app/services/settings_bus.h"
#include "app/services/storage_service.h"
#include "app/utils/log.h"
#include "build_settings.h"
#include "tests/support/fake_camera.h"
#include "tests/support/fake_ui.h"
#include "tests/support/isolated_home.h"
#include "tests/support/jwt.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/sign_in_fakes.h"
#include "tests/support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The directory profile's `me` resource: a scripted status and body; records the last request.
class ProfileServer {
public:
    // The handler reads the status and body at each request, so a test can set them after
    // construction, as long as it does so before loading the profile. It runs on a server thread,
    // hence the lock around what it records.
    ProfileServer()
    {
        m_server.Get("/v1.0/me", [this](const httplib::Request &request, httplib::Response &response) {
            std::lock_guard lock(m_mutex);
            lastAuthorization = request.get_header_value("Authorization");
            lastSelect = request.get_param_value("$select");
            response.status = status;
            response.set_content(body, "application/json");
        });
        // Binding happens here, before the thread starts, so url() has its port as soon as the
        // constructor returns. A free port is taken instead of a fixed one, so test programs
        // running side by side do not collide.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop before the server listens would be lost, and the join would wait for ever.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes the listening call return, which lets the thread end. The join has to follow:
    // destroying a std::thread that is still joinable terminates the program, and the handler uses
    // members that are about to go.
    ~ProfileServer()
    {
        m_server.stop();
        m_thread.join();
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1.0/me").arg(m_port)); }

    int status = 200;
    std::string body;
    // Stays empty until a request brings the header; the profile row without a token relies on
    // that.
    std::string lastAuthorization;
    std::string lastSelect;

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::mutex m_mutex;
    int m_port = 0;
};

} // namespace

// The platform registered in AppContext points at the fakes held here, so a page under test reads
// and writes memory, not real settings. A typical test fills the fakes, builds a page that loads
// from them, acts on it through its methods or properties, then checks the recorded writes, the
// snack bars and the labels. The fakes live as long as the test object, so init() has to empty
// them before each test and each data row.
class TestSettingsPage : public QObject {
    Q_OBJECT

    MemoryPreferences m_prefs;
    FakeCameras m_cameras;
    MemorySecureStore m_secure;
    PlatformRegistry m_platform;
    std::unique_ptr<FakeUi> m_ui;

    // Preferences and cameras must be in the fakes before this call, because start() loads them.
    // Callers read the page straight afterwards without waiting, so with these fakes the loading
    // has to be finished when start() returns.
    std::unique_ptr<SettingsPage> loaded()
    {
        auto page = std::make_unique<SettingsPage>();
        page->start();
        return page;
    }

private Q_SLOTS:
    // Only addresses are registered, and only once. The fakes must therefore stay the same objects
    // for the whole run: init() changes their content and never replaces them.
    void initTestCase()
    {
        m_platform.preferences = &m_prefs;
        m_platform.cameras = &m_cameras;
        m_platform.secureStore = &m_secure;
        AppContext::setPlatform(&m_platform);
    }
    void init()
    {
        m_prefs.values.clear();
        // The write log is emptied as well as the values, since tests compare it whole. A test
        // that stores a preference as set-up and then checks the log has to clear it again.
        m_prefs.writes.clear();
        m_prefs.refused.clear();
        m_cameras.cameras.clear();
        m_cameras.fail = false;
        m_secure.entries.clear();
        m_ui = std::make_unique<FakeUi>();
    }
    // Without this, the assignment in init() would build the new FakeUi while the previous one
    // still exists, as make_unique runs before the old object is released.
    void cleanup() { m_ui.reset(); }

    void freshInstallationShowsTheDefaults()
    {
        auto page = loaded();
        QCOMPARE(page->initialsText(), QString());
        // -1 means that no region is chosen; saving then leaves the region key unwritten.
        QCOMPARE(page->regionIndex(), -1);
        QCOMPARE(page->imageSizeCode(), QStringLiteral("original"));
        QCOMPARE(page->imageSizeIndex(), 0);
        QVERIFY(page->cleanupEnabled());
        QCOMPARE(page->cleanupDays(), 30);
        // Index 0 is 30 days, 1 is 60 days and 2 is the custom number.
        QCOMPARE(page->retentionIndex(), 0);
        QVERIFY(!page->customDaysVisible());
        // These are looked up by name at run time, so the compiler does not notice when a property
        // is renamed; the strings here have to follow.
        QVERIFY(page->property("orientationLock").toBool());
        QVERIFY(!page->property("plateScanner").toBool());
        QVERIFY(page->property("gps").toBool());
        QVERIFY(page->property("watermark").toBool());
        QCOMPARE(page->apiUrlText(), QString::fromUtf8(BuildSettings::kApiBaseUrl));
        QCOMPARE(page->nextCleanupLabel(), QStringLiteral("Prochain nettoyage : inconnu · photos de plus de 30 jours"));
    }

    // Retention: a stored odd number stays as it is; the custom choice reads the typed number.
    void customDays_data()
    {
        QTest::addColumn<int>("stored");    // 0: none stored
        QTest::addColumn<bool>("choose");   // choose "Personnalisé"
        QTest::addColumn<QStringList>("typed"); // successive texts of the field
        QTest::addColumn<qint64>("saved");
        QTest::newRow("45 kept") << 45 << false << QStringList() << qint64(45);
        QTest::newRow("empty gives 30") << 0 << true << QStringList() << qint64(30);
        QTest::newRow("0 gives 1") << 0 << true << QStringList{"0"} << qint64(1);
        // The texts arrive as they would from a keyboard, and the last one counts. No upper bound
        // is applied, whereas the row above shows 0 being raised to 1.
        QTest::newRow("5000 typed taken as is") << 0 << true << QStringList{"5", "50", "500", "5000"} << qint64(5000);
        QTest::newRow("99999 typed taken as is") << 0 << true << QStringList{"99999"} << qint64(99999);
        // A field without a number falls back to the default 30, not to the 60 that was stored
        // before.
        QTest::newRow("blanks give 30") << 60 << true << QStringList{" "} << qint64(30);
    }
    void customDays()
    {
        QFETCH(int, stored);
        QFETCH(bool, choose);
        QFETCH(QStringList, typed);
        if (stored)
            m_prefs.setInt(PrefKeys::cleanupDays, stored);
        auto page = loaded();
        // 45 is neither 30 nor 60, so it loads under the custom index, yet the field stays hidden
        // until the user picks that choice.
        if (stored == 45) {
            QCOMPARE(page->retentionIndex(), 2);
            QVERIFY(!page->customDaysVisible());
            QCOMPARE(page->customDaysText(), QStringLiteral("45"));
        }
        if (choose) {
            page->chooseRetention(2);
            QCOMPARE(page->retentionIndex(), 2);
            QVERIFY(page->customDaysVisible());
        }
        for (const QString &text : typed) {
            page->setCustomDaysText(text);
            // The field stays open while a longer number is being typed.
            QVERIFY(page->customDaysVisible());
        }
        page->savePrefs();
        // QTEST fetches the expected column with the type of the actual value, which is why
        // "saved" is declared as qint64. -999 turns a missing key into a plain mismatch.
        QTEST(m_prefs.getInt(PrefKeys::cleanupDays).value_or(-999), "saved");
    }

    void retentionFollowsTheCleanupSwitch()
    {
        auto page = loaded();
        page->chooseRetention(2);
        page->setCustomDaysText(QStringLiteral("12"));
        // Going back to a fixed choice drops the typed 12: the days become 60 and the field is
        // emptied and hidden.
        page->chooseRetention(1);
        QCOMPARE(page->cleanupDays(), 60);
        QCOMPARE(page->customDaysText(), QString());
        QVERIFY(!page->customDaysVisible());
        page->setCleanupEnabled(false);
        // While the cleanup is switched off a choice has no effect, so the days stay at 60 and do
        // not become 30.
        page->chooseRetention(0);
        QCOMPARE(page->cleanupDays(), 60);
        page->setCleanupEnabled(true);
        page->chooseRetention(2);
        // Switching the cleanup off hides the field even though the custom choice was just made.
        page->setCleanupEnabled(false);
        QVERIFY(!page->customDaysVisible());
    }

    void nextCleanupLabel_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("minutesAhead"); // -1: unknown
        QTest::addColumn<QString>("label");
        QTest::newRow("90 minutes") << 30 << 90 << "Prochain nettoyage dans 1h30 · photos de plus de 30 jours";
        QTest::newRow("10 minutes") << 60 << 10 << "Prochain nettoyage dans 10 min · photos de plus de 60 jours";
        // 307 minutes is 5 hours and 7 minutes; the minutes are padded to two digits after the
        // "h".
        QTest::newRow("5h07") << 2 << 307 << "Prochain nettoyage dans 5h07 · photos de plus de 2 jours";
        QTest::newRow("one day") << 1 << 600 << "Prochain nettoyage dans 10h00 · photos de plus de 1 jour";
        QTest::newRow("past") << 45 << -5 << "Prochain nettoyage : imminent · photos de plus de 45 jours";
        // A negative day count, meaning a custom choice without a number, is shown as the default
        // 30.
        QTest::newRow("unknown, custom without number") << -1 << -1000 << "Prochain nettoyage : inconnu · photos de plus de 30 jours";
    }
    void nextCleanupLabel()
    {
        QFETCH(int, days);
        QFETCH(int, minutesAhead);
        // The current time is passed in, so the labels do not depend on the clock.
        const QDateTime now(QDate(2025, 3, 14), QTime(9, 26, 53));
        std::optional<QDateTime> next;
        // -1000 leaves the date empty. Other negative values give a date in the past, such as -5
        // for five minutes ago, which reads "imminent".
        if (minutesAhead != -1000)
            next = now.addSecs(minutesAhead * 60 + (minutesAhead >= 0 ? 20 : 0));
        QTEST(SettingsPage::_nextCleanupLabel(days, next, now), "label");
    }

    void nextCleanupIsADayAfterTheStoredRun()
    {
        // The stored run is 24 h minus 90 min 30 s old, so the next one, a day after it, is 90 min
        // 30 s ahead. The 30 seconds are slack: the label still reads 1h30 if the page takes a
        // moment to load.
        m_prefs.setString(PrefKeys::cleanupLastRun,
            QDateTime::currentDateTime().addSecs(-24 * 3600 + 90 * 60 + 30).toString(Qt::ISODateWithMs));
        QVERIFY(loaded()->nextCleanupLabel().startsWith(QStringLiteral("Prochain nettoyage dans 1h30 · ")));
        // Text that does not parse as a date counts as no last run at all.
        m_prefs.setString(PrefKeys::cleanupLastRun, QStringLiteral("hier"));
        QVERIFY(loaded()->nextCleanupLabel().startsWith(QStringLiteral("Prochain nettoyage : inconnu")));
    }

    void lenses_data()
    {
        QTest::addColumn<int>("back");
        QTest::addColumn<int>("front");
        QTest::addColumn<qint64>("preferred"); // -1: absent
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("selected");
        // The front camera is left out as soon as there is a back one. A single lens gets a
        // numbered name, since "Grand-angle" only says something beside a second lens.
        QTest::newRow("one") << 1 << 1 << qint64(-1) << QStringList{"Objectif 1"} << 0;
        QTest::newRow("two") << 2 << 0 << qint64(-1) << QStringList{"Grand-angle", "Standard"} << 0;
        QTest::newRow("three") << 3 << 1 << qint64(2) << QStringList{"Grand-angle", "Standard", "Zoom"} << 2;
        // The stored 9 lies beyond the list and is brought back to the last index, 3. The three
        // names run out here, so the fourth lens is numbered.
        QTest::newRow("four") << 4 << 0 << qint64(9) << QStringList{"Grand-angle", "Standard", "Zoom", "Objectif 4"} << 3;
        // With no back camera the front ones are listed instead, and the stored -4 is raised to 0.
        QTest::newRow("front only: all") << 0 << 2 << qint64(-4) << QStringList{"Grand-angle", "Standard"} << 0;
        QTest::newRow("none") << 0 << 0 << qint64(1) << QStringList() << 0;
    }
    void lenses()
    {
        QFETCH(int, back);
        QFETCH(int, front);
        QFETCH(qint64, preferred);
        m_cameras.cameras = FakeCameras::make(back, front);
        if (preferred != -1)
            m_prefs.setInt(PrefKeys::preferredBackCamera, preferred);
        auto page = loaded();
        QTEST(page->lensLabels(), "labels");
        QTEST(page->selectedLens(), "selected");
    }

    void aFailingCameraListLeavesNoLens()
    {
        // Three cameras are set up on purpose, so that the empty list below can only come from the
        // failure.
        m_cameras.cameras = FakeCameras::make(3);
        m_cameras.fail = true;
        auto page = loaded();
        QCOMPARE(page->lensLabels(), QStringList());
        QCOMPARE(page->selectedLens(), 0);
    }

    void saveWritesInOrderThenBumpsAndCallsBack()
    {
        m_cameras.cameras = FakeCameras::make(3);
        auto page = loaded();
        // The blanks around the initials, and those around the URL below, must be gone from the
        // stored values.
        page->setProperty("initialsText", QStringLiteral("  JD  "));
        page->setRegionIndex(2);
        page->setImageSizeIndex(1);
        page->setProperty("gps", false);
        page->setProperty("selectedLens", 2);
        page->setProperty("apiUrlText", QStringLiteral("  https://api.example/v1/mobile "));

        QStringList writesAtBump;
        // The bus is shared by all tests and its counter is never reset here, so the check
        // compares with the value before the save, not with a fixed number.
        const int revision = SettingsBus::instance().settingsRevision();
        // The write log is copied at the moment of the signal. Finding all the writes in it proves
        // that the revision moves after the last one, so a listener that reloads the settings sees
        // the complete new set. The page is the connection's context, which ends the connection
        // with the page although the bus lives on.
        connect(&SettingsBus::instance(), &SettingsBus::settingsRevisionChanged, page.get(),
            [&] { writesAtBump = m_prefs.writes; });
        QSignalSpy saved(page.get(), &SettingsPage::settingsSaved);
        page->savePrefs();

        // Every setting is written, including those left unchanged, such as the orientation lock.
        // The region is in the list only because one was chosen above.
        const QStringList order{"set initiales", "set region", "set image_resize", "set cleanup_enabled",
            "set cleanup_days", "set orientation_lock", "set enable_plate_scanner", "set enable_gps",
            "set enable_watermark", "set preferred_back_camera", "set api_url"};
        QCOMPARE(m_prefs.writes, order);
        QCOMPARE(writesAtBump, order);
        QCOMPARE(SettingsBus::instance().settingsRevision(), revision + 1);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(m_ui->snackTexts(), QStringList{"Paramètres enregistrés"});
        QCOMPARE(m_ui->snackBars.first().duration, Ui::kSnackBarDuration);
        QCOMPARE(m_prefs.getString(PrefKeys::initiales), QStringLiteral("JD"));
        QCOMPARE(m_prefs.getString(PrefKeys::region), QStringLiteral("idf"));
        QCOMPARE(m_prefs.getString(PrefKeys::imageResize), QStringLiteral("1600"));
        QCOMPARE(m_prefs.getBool(PrefKeys::enableGps), false);
        QCOMPARE(m_prefs.getInt(PrefKeys::preferredBackCamera), 2);
        QCOMPARE(m_prefs.getString(PrefKeys::apiUrl), QStringLiteral("https://api.example/v1/mobile"));
    }

    void emptyUrlRemovesTheKeyAndNoRegionIsNotWritten()
    {
        m_prefs.setString(PrefKeys::apiUrl, QStringLiteral("https://old.example"));
        // Storing the old URL was itself recorded, so the log is emptied before the save under
        // test.
        m_prefs.writes.clear();
        auto page = loaded();
        QCOMPARE(page->apiUrlText(), QStringLiteral("https://old.example"));
        // Trimmed, this is empty, which removes the key instead of storing an empty address.
        page->setProperty("apiUrlText", QStringLiteral("   "));
        page->savePrefs();
        QVERIFY(!m_prefs.writes.contains(QStringLiteral("set region")));
        QCOMPARE(m_prefs.writes.last(), QStringLiteral("remove api_url"));
        // Shown again as the default.
        QCOMPARE(loaded()->apiUrlText(), QString::fromUtf8(BuildSettings::kApiBaseUrl));
    }

    // A write refused by the store (a full disk) ends the save: the error is shown and nothing is
    // announced, neither the saved message nor the settings revision nor the callback.
    void refusedWriteIsShownAndNothingAnnounced_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("apiUrl");
        QTest::addColumn<QStringList>("writes");
        // The refused write is itself recorded, so it closes the expected list: nothing is
        // attempted after it.
        QTest::newRow("first write") << "initiales"
                                     << "https://api.example" << QStringList{"set initiales"};
        // There is no "set region" between the initials and the image size, because these rows
        // choose no region.
        QTest::newRow("a middle write")
            << "cleanup_days"
            << "https://api.example"
            << QStringList{"set initiales", "set image_resize", "set cleanup_enabled", "set cleanup_days"};
        // The blank URL turns the last step into a removal, and a refused removal has to stop the
        // save just as a refused write does. The nine writes before it have gone through, and no
        // entry follows that would undo them.
        QTest::newRow("the URL's removal")
            << "api_url"
            << " "
            << QStringList{"set initiales", "set image_resize", "set cleanup_enabled", "set cleanup_days",
                   "set orientation_lock", "set enable_plate_scanner", "set enable_gps",
                   "set enable_watermark", "set preferred_back_camera", "remove api_url"};
    }
    void refusedWriteIsShownAndNothingAnnounced()
    {
        QFETCH(QString, refused);
        QFETCH(QString, apiUrl);
        m_prefs.setString(PrefKeys::apiUrl, QStringLiteral("https://old.example"));
        m_prefs.writes.clear();
        // The refusal is set after the old URL is stored; in the api_url row the set-up itself
        // would otherwise be refused, and the last check of the test would have nothing to find.
        m_prefs.refused = {refused};
        auto page = loaded();
        page->setProperty("apiUrlText", apiUrl);
        const int revision = SettingsBus::instance().settingsRevision();
        QSignalSpy saved(page.get(), &SettingsPage::settingsSaved);
        page->savePrefs();

        QTEST(m_prefs.writes, "writes");
        QCOMPARE(m_ui->snackTexts(), QStringList{"Erreur: Enregistrement des paramètres impossible"});
        QCOMPARE(saved.size(), 0);
        QCOMPARE(SettingsBus::instance().settingsRevision(), revision);
        QCOMPARE(m_prefs.getString(PrefKeys::apiUrl), QStringLiteral("https://old.example"));
    }

    // The cleanup's date of last run cannot be stored: the cleanup on demand and the unattended task both
    // report the failure, with a diagnostic line.
    void refusedLastRunFailsTheCleanup()
    {
        m_prefs.refused = {PrefKeys::cleanupLastRun};
        QStringList lines;
        // Declared after the list it fills, so the sink is gone before the list is destroyed.
        const ScopedLogSink sink([&lines](const QString &line) { lines << line; });
        const QString failure
            = QStringLiteral("Date du dernier nettoyage non enregistrée (0 fichiers supprimes)");

        auto page = loaded();
        waitTask(page->_runCleanupNow());
        QCOMPARE(m_ui->snackTexts(), QStringList{"Erreur: Exception: " + failure});
        // With no date stored there is nothing to count a day from, so the label stays unknown
        // although a cleanup has just run.
        QVERIFY(page->nextCleanupLabel().startsWith(QStringLiteral("Prochain nettoyage : inconnu · ")));
        QVERIFY(!page->cleaning());

        QVERIFY(
            !waitTask(BackgroundUploadService::callbackDispatcher(BackgroundUploadService::kCleanupTask)));
        QVERIFY(!m_prefs.values.contains(PrefKeys::cleanupLastRun));
        // One line comes from the page's cleanup and one from the unattended task; both word the
        // failure the same way.
        QCOMPARE(lines.filter(QStringLiteral("[BackgroundUpload] ") + failure).size(), 2);
    }

    void cleanupNowUsesTheStoredSettings()
    {
        // A sent photo of 40 days ago and one of 2 days ago.
        const QString sent = QDir::homePath() + QStringLiteral("/Documents/photos_pexaro/D1/_sent");
        QVERIFY(QDir().mkpath(sent));
        const QDateTime now = QDateTime::currentDateTime();
        // Only the photo of 40 days is older than the stored limit of 30, so one removal is
        // expected.
        for (int daysAgo : {40, 2}) {
            QFile file(sent + QStringLiteral("/Keltrix.%1.D1.jpg").arg(now.addDays(-daysAgo).toString("yyyyMMddHHmmss")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("jpeg");
            file.close();
            file.setFileTime(now.addDays(-daysAgo), QFileDevice::FileModificationTime);
        }
        m_prefs.setInt(PrefKeys::cleanupDays, 30);
        auto page = loaded();
        page->chooseRetention(0); // on screen only: the stored 30 days apply
        // Also unsaved: the cleanup still deletes, because no switch is stored and a missing one
        // counts as on.
        page->setCleanupEnabled(false);
        waitTask(page->_runCleanupNow());
        QCOMPARE(m_ui->snackTexts(), QStringList{"Nettoyage termine: 1 fichiers supprimes."});
        // The next run is a day after the one just stored. Whole minutes are shown, so the label
        // drops to 23h59 as soon as a little time has passed.
        QVERIFY2(QRegularExpression(QStringLiteral("^Prochain nettoyage dans (23h59|24h00) · ")).match(page->nextCleanupLabel()).hasMatch(),
            qPrintable(page->nextCleanupLabel()));
        QVERIFY(m_prefs.getString(PrefKeys::cleanupLastRun).has_value());

        m_prefs.setBool(PrefKeys::cleanupEnabled, false);
        waitTask(page->_runCleanupNow());
        QCOMPARE(m_ui->snackTexts().last(), QStringLiteral("Nettoyage termine: 0 fichiers supprimes."));
    }

    void profile_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("shown"); // name, e-mail, job title
        QTest::newRow("mail") << true << 200
                              << QByteArray(R"({"displayName":"Jeanne Dupont","mail":"jd@example.fr","jobTitle":"Experte"})")
                              << QStringList{"Jeanne Dupont", "jd@example.fr", "Experte"};
        // The principal name stands in for a missing address, and the absent job title gives an
        // empty text, not an error.
        QTest::newRow("principal name when no mail") << true << 200
                                                     << QByteArray(R"({"displayName":"J","userPrincipalName":"j@corp"})")
                                                     << QStringList{"J", "j@corp", ""};
        // The body is a valid profile, so the empty fields show that the status is checked before
        // the body is used.
        QTest::newRow("status 401") << true << 401 << QByteArray(R"({"displayName":"J"})") << QStringList{"", "", ""};
        QTest::newRow("not JSON") << true << 200 << QByteArray("<html>") << QStringList{"", "", ""};
        QTest::newRow("no token") << false << 200 << QByteArray(R"({"displayName":"J"})") << QStringList{"", "", ""};
    }
    void profile()
    {
        QFETCH(bool, token);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ProfileServer server;
        server.status = status;
        server.body = body.toStdString();
        const QString access = makeJwt({{"sub", "jd"}});
        // The token has to be in the store before the AuthController is built, since its start-up
        // check looks there.
        if (token)
            m_secure.entries.insert(QStringLiteral("kc_access_token"), access);
        AuthController auth;
        // Runs the event loop until the start-up check is over. Loading the profile earlier could
        // find a session that is not ready yet.
        QTRY_VERIFY(auth.initialized());
        // Built without start(), so only the profile is loaded. The address of the local server
        // must be set before _loadProfile().
        SettingsPage page;
        page.setAuth(&auth);
        page.setProfileUrl(server.url());
        waitTask(page._loadProfile());
        QFETCH(QStringList, shown);
        // The outer parentheses keep the preprocessor from taking the commas between the braces as
        // separators of macro arguments.
        QCOMPARE((QStringList{page.profileName(), page.profileEmail(), page.profileJobTitle()}), shown);
        if (token) {
            QCOMPARE(QString::fromStdString(server.lastAuthorization), QStringLiteral("Bearer ") + access);
            QCOMPARE(server.lastSelect, std::string("displayName,mail,userPrincipalName,jobTitle"));
        } else {
            QVERIFY(server.lastAuthorization.empty());
        }
    }

    void framesRecomputeTheLabelAtMostEvery400ms()
    {
        auto page = loaded();
        QSignalSpy redraws(page.get(), &SettingsPage::nextCleanupLabelChanged);
        const QDateTime t(QDate(2025, 3, 14), QTime(9, 0));
        page->onFramesReported(t);
        page->onFramesReported(t.addMSecs(399));
        page->onFramesReported(t.addMSecs(400));
        // The first frame recomputes the label, the one at 399 ms is skipped and the one at 400 ms
        // recomputes it again. The interval runs from the last recomputation, not from the last
        // frame; otherwise the third call, 1 ms after the second, would be skipped too.
        QCOMPARE(redraws.size(), 2);
    }
};

ZENTOVA_TEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
