// Runner of the QML view tests (one tst_*.qml per run): isolated home, in-memory preferences and secure
// store, three back cameras, a signed-in session controller, and a record of every warning so that a
// test can require a view to load without one.

#include "app/controllers/auth_controller.h"
#include "app/services/app_context.h"
#include "app/services/send_request_bus.h"
#include "app/services/settings_bus.h"
#include "app/services/storage_service.h"
#include "app/services/ui.h"
#include "tests/support/fake_camera.h"
#include "tests/support/isolated_home.h"
#include "tests/support/jwt.h"
#include "tests/support/memory_preferences.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/sign_in_fakes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(Zentova_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_HelpPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_HomePlugin)
Q_IMPORT_QML_PLUGIN(Zentova_PhotosPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_ServerPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_GalleryPlugin)
Q_IMPORT_QML_PLUGIN(Zentova_TourneesPlugin)

namespace {

QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_warnings.append(message);
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

// What the QML tests reach as `testSupport`.
class TestSupport : public QObject {
    Q_OBJECT

public:
    explicit TestSupport(MemoryPreferences *prefs, QObject *parent)
        : QObject(parent)
        , m_prefs(prefs)
    {
    }

    Q_INVOKABLE QStringList warnings() const { return g_warnings; }
    Q_INVOKABLE void clearWarnings() { g_warnings.clear(); }
    Q_INVOKABLE void setPref(const QString &key, const QVariant &value)
    {
        if (value.typeId() == QMetaType::Bool)
            m_prefs->setBool(key, value.toBool());
        else if (value.typeId() == QMetaType::QString)
            m_prefs->setString(key, value.toString());
        else
            m_prefs->setInt(key, value.toLongLong());
    }
    Q_INVOKABLE QVariant pref(const QString &key) const { return m_prefs->values.value(key); }
    // An API server on 127.0.0.1 answering every request with `json`; the preference api_url points at it.
    Q_INVOKABLE void serveApi(const QString &json)
    {
        if (!m_api)
            m_api = std::make_unique<ScriptedHttpServer>();
        m_api->fallback.body = json.toUtf8();
        m_prefs->setString(QStringLiteral("api_url"), m_api->base());
    }
    // The requests the API server received, each as "METHOD path" and, after a line feed, the body.
    Q_INVOKABLE QStringList apiRequests() const
    {
        QStringList out;
        if (m_api)
            for (const ScriptedHttpServer::Request &r : std::as_const(m_api->requests))
                out.append(QString::fromUtf8(r.method + ' ' + r.path + '\n' + r.body));
        return out;
    }
    Q_INVOKABLE void clearPrefs() { m_prefs->values.clear(); }
    Q_INVOKABLE void requestSend(const QString &dossier) { SendRequestBus::instance().request(dossier); }
    Q_INVOKABLE void bumpSettingsRevision() { SettingsBus::instance().bumpSettingsRevision(); }
    // Opens a confirmation through the Ui, as a screen would; its answer lands in `confirmAnswer`.
    Q_INVOKABLE void openConfirm()
    {
        m_answer = QStringLiteral("pending");
        ask();
    }
    Q_INVOKABLE QString confirmAnswer() const { return m_answer; }
    // Puts a small file into the photo store (Documents/photos_pexaro/<dossier>/<name>); false on failure.
    Q_INVOKABLE bool addStoreFile(const QString &dossier, const QString &name)
    {
        const QString folder = StorageService::_rootDir() + QLatin1Char('/') + dossier;
        QFile file(folder + QLatin1Char('/') + name);
        return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write("\xFF\xD8\xFF\xD9") == 4;
    }
    // Writes a text file into the photo store (a dossier's status file, for instance); false on failure.
    Q_INVOKABLE bool writeStoreText(const QString &dossier, const QString &name, const QString &text)
    {
        const QString folder = StorageService::_rootDir() + QLatin1Char('/') + dossier;
        QFile file(folder + QLatin1Char('/') + name);
        const QByteArray bytes = text.toUtf8();
        return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    Q_INVOKABLE bool removeStoreDossier(const QString &dossier)
    {
        return QDir(StorageService::_rootDir() + QLatin1Char('/') + dossier).removeRecursively();
    }
    // Screenshot of the X screen's top-left 1280 × 720 into $ZENTOVA_SHOTS_DIR/<name>.png (ImageMagick's
    // import); false when no folder is given or the capture failed.
    Q_INVOKABLE bool shoot(const QString &name) const
    {
        const QString folder = qEnvironmentVariable("ZENTOVA_SHOTS_DIR");
        if (folder.isEmpty())
            return false;
        return QProcess::execute(QStringLiteral("import"),
                   {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                       QStringLiteral("1280x720+0+0"), folder + QLatin1Char('/') + name + QStringLiteral(".png")})
            == 0;
    }

private:
    QCoro::Task<> ask()
    {
        ConfirmRequest request;
        request.title = QStringLiteral("Supprimer la photo ?");
        request.message = QStringLiteral("La photo sera supprimée de l'appareil.");
        request.confirmLabel = QStringLiteral("Supprimer");
        const bool yes = co_await Ui::instance().confirm(request);
        m_answer = yes ? QStringLiteral("yes") : QStringLiteral("no");
    }

    MemoryPreferences *m_prefs;
    QString m_answer;
    std::unique_ptr<ScriptedHttpServer> m_api;
};

class Setup : public QObject {
    Q_OBJECT

    IsolatedHome m_home;
    MemoryPreferences m_prefs;
    MemorySecureStore m_secure;
    FakeCameras m_cameras;
    PlatformRegistry m_platform;

public Q_SLOTS:
    void applicationAvailable()
    {
        g_previous = qInstallMessageHandler(recordWarnings);
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_cameras.cameras = FakeCameras::make(3, 1);
        m_secure.entries.insert(QStringLiteral("kc_access_token"), makeJwt({{"sub", "jd"}}));
        m_secure.entries.insert(QStringLiteral("kc_id_token"), makeJwt({{"name", " Jeanne  Dupont "}}));
        m_platform.preferences = &m_prefs;
        m_platform.secureStore = &m_secure;
        m_platform.cameras = &m_cameras;
        AppContext::setPlatform(&m_platform);
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("testAuth"), new AuthController(engine));
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), new TestSupport(&m_prefs, engine));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(zentova_views, Setup)
#include "quick_test_main.moc"
