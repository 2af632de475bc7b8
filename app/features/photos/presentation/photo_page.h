#pragma once

#include "app/services/network_info.h"
#include "app/utils/route_observer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class AuthController;

// The photo screen: dossier entry, dossier search by plate, camera, the last photo and its single upload.
// The home screen shows it as its first page; the dossier detail screen opens it for one dossier.
class PhotoPage : public QObject, public QQmlParserStatus, public RouteAware {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *auth READ auth WRITE setAuth NOTIFY authChanged)
    // Construction arguments, read once when the screen starts.
    Q_PROPERTY(QString initialDossier MEMBER m_initialDossier NOTIFY argumentsChanged)
    Q_PROPERTY(bool openCameraOnStart MEMBER m_openCameraOnStart NOTIFY argumentsChanged)

    Q_PROPERTY(QString dossierText READ dossierText WRITE setDossierText NOTIFY dossierTextChanged)
    Q_PROPERTY(QString effectiveDossier READ effectiveDossier NOTIFY dossierTextChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
    Q_PROPERTY(QStringList lookupOptions READ lookupOptions NOTIFY lookupOptionsChanged)
    Q_PROPERTY(QString lastPhoto READ lastPhoto NOTIFY lastPhotoChanged)
    Q_PROPERTY(QUrl lastPhotoUrl READ lastPhotoUrl NOTIFY lastPhotoChanged)
    Q_PROPERTY(QString lastPhotoName READ lastPhotoName NOTIFY lastPhotoChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)
    Q_PROPERTY(QString uploadStatus READ uploadStatus NOTIFY uploadProgressChanged)
    Q_PROPERTY(QString imageSizeCode READ imageSizeCode NOTIFY prefsChanged)
    Q_PROPERTY(bool plateScannerEnabled READ plateScannerEnabled NOTIFY prefsChanged)
    Q_PROPERTY(QString captureCode READ captureCode CONSTANT)
    // The upload prompt while it is open: "lines" (each {text, color, role}), "sendAllowed".
    Q_PROPERTY(QVariantMap uploadPrompt READ uploadPrompt NOTIFY uploadPromptChanged)
    Q_PROPERTY(bool uploadPromptOpen READ uploadPromptOpen NOTIFY uploadPromptChanged)
    // The "Plaque reconnue" dialog while it is open: "scanned" (the field's first text), "suggestion"
    // (the "Format propose: …" line, or empty).
    Q_PROPERTY(QVariantMap plateDialog READ plateDialog NOTIFY plateDialogChanged)
    Q_PROPERTY(bool plateDialogOpen READ plateDialogOpen NOTIFY plateDialogChanged)

public:
    static inline const QString kCameraView = QStringLiteral("qrc:/qt/qml/Zentova/Photos/CameraCaptureView.qml");
    static inline const QString kPlateScannerView
        = QStringLiteral("qrc:/qt/qml/Zentova/Photos/WindowsPlateScannerView.qml");
    static constexpr int kSearchLimitMs = 10000;

    using NetworkInfo = ::NetworkInfo;

    explicit PhotoPage(QObject *parent = nullptr);
    ~PhotoPage() override;

    void classBegin() override { }
    void componentComplete() override { start(); }
    // Subscriptions, the initial dossier, the preferences, the last photo and the camera when asked for.
    void start();

    QObject *auth() const;
    void setAuth(QObject *auth);

    QString dossierText() const { return m_dossierText; }
    // The expert's typing (or pasting): characters outside letters, digits, blanks and "-" are dropped;
    // unless the screen itself is writing the field, the lookup options go.
    void setDossierText(const QString &text);
    QString effectiveDossier() const;
    bool searching() const { return m_searching; }
    QStringList lookupOptions() const { return m_lookupOptions; }
    QString lastPhoto() const { return m_lastPhoto; }
    QUrl lastPhotoUrl() const;
    QString lastPhotoName() const;
    bool busy() const { return m_busy; }
    double uploadProgress() const { return m_progress; }
    QString uploadStatus() const { return m_progressText; }
    QString imageSizeCode() const { return m_imageSizeCode; }
    bool plateScannerEnabled() const { return m_plateScannerEnabled; }
    QString captureCode() const { return QStringLiteral("720"); }
    QVariantMap uploadPrompt() const { return m_uploadPrompt; }
    bool uploadPromptOpen() const { return !m_uploadPrompt.isEmpty(); }
    QVariantMap plateDialog() const { return m_plateDialog; }
    bool plateDialogOpen() const { return !m_plateDialog.isEmpty(); }

    static QString filterDossierInput(const QString &text);
    static std::optional<QString> _normalizePlateInput(const QString &text);
    // "AB-123-CD" for a scanned text that normalises to something else, or empty.
    static QString plateSuggestion(const QString &scanned);
    static QString imageSizeLabel(const QString &code);

    // The screen's own write into the dossier field: the cursor goes to the end, the options stay.
    void _writeDossierField(const QString &text);

    // Operations of the view.
    Q_INVOKABLE void search() { _onDossierSearchRequested(); }
    Q_INVOKABLE void chooseLookupOption(int index);
    Q_INVOKABLE void openCamera() { _openCameraFlow(); }
    Q_INVOKABLE void openPlateScanner() { _openLicensePlateScanner(); }
    Q_INVOKABLE void deleteLastPhoto() { _deleteSaved(); }
    Q_INVOKABLE void confirmReset() { _confirmReset(); }
    Q_INVOKABLE void promptUpload() { _promptUploadThisPhoto(); }
    Q_INVOKABLE void answerUploadPrompt(bool send);
    Q_INVOKABLE void answerPlateDialog(bool proceed, const QString &plate);
    Q_INVOKABLE void sendWholeDossier() { _goToServerForDossier(); }

    QCoro::Task<> _onDossierSearchRequested();
    // The dossier numbers the API knows for a plate, in its order without duplicates; empty on any failure.
    QCoro::Task<QStringList> _fetchDossiersFromAPI(QString plate);
    QCoro::Task<> _openLicensePlateScanner();
    QCoro::Task<> _handlePlateScanResult(QString scanned);
    QCoro::Task<> _openCameraFlow();
    void _restoreLastPhoto();
    void _saveLastPhoto(const QString &file);
    QCoro::Task<> _deleteSaved();
    QCoro::Task<> _confirmReset();
    void _resetToDefaults();
    QCoro::Task<> _promptUploadThisPhoto();
    QCoro::Task<> _uploadSingle();
    QCoro::Task<> _showSessionExpiredDialog();
    void _goToServerForDossier();
    void _reloadDynamicPrefs();
    static NetworkInfo _getNetworkInfo();
    // Whether `file` is a photo of the store: a file under the store's folder once links are resolved.
    static bool isInsideStore(const QString &file);

    // Back on top of the stack: the settings may have changed meanwhile.
    void didPopNext() override { _reloadDynamicPrefs(); }

Q_SIGNALS:
    void authChanged();
    void argumentsChanged();
    void dossierTextChanged();
    // The screen wrote the field: the view puts the cursor at its end.
    void dossierWritten();
    void searchingChanged();
    void lookupOptionsChanged();
    void lastPhotoChanged();
    void busyChanged();
    void uploadProgressChanged();
    void prefsChanged();
    void uploadPromptChanged();
    void plateDialogChanged();

private:
    // Shows the outcome of a search: the confirmation, the options or the "none found" message.
    QCoro::Task<> _offerDossiers(QStringList found);
    void _setSearching(bool searching);
    void _setBusy(bool busy);
    void _setProgress(double fraction, const QString &text, int dialog);
    void _setLookupOptions(const QStringList &options);
    void _setLastPhoto(const QString &file);
    void _forgetLastPhoto();
    // Whether the shown photo is still one of the store; if not it is forgotten (never sent) and false.
    bool _stillInStore(const QString &file);

    QPointer<AuthController> m_auth;
    bool m_started = false;
    QString m_initialDossier;
    bool m_openCameraOnStart = false;

    QString m_dossierText;
    bool m_programmaticChange = false;
    bool m_searching = false;
    QStringList m_lookupOptions;
    QString m_lastPhoto;
    bool m_busy = false;
    double m_progress = 0;
    QString m_progressText;
    QString m_imageSizeCode = QStringLiteral("original");
    bool m_plateScannerEnabled = false;
    int m_route = 0;

    QVariantMap m_uploadPrompt;
    QVariantMap m_plateDialog;
    std::shared_ptr<QPromise<std::optional<QString>>> m_plateAnswer;
};
