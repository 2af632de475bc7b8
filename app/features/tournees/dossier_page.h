#pragma once

#include "app/services/tournees_service.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class AuthController;

// One dossier of the round on two tabs (GENERAL, DETAILS): the detail from the rounds API, the vehicle's
// absence, the vehicle-seen notification and the photo screen for this dossier.
class DossierPage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *auth READ auth WRITE setAuth NOTIFY authChanged)
    // The number the screen was opened with: its title.
    Q_PROPERTY(QString dossier READ dossier WRITE setDossier NOTIFY dossierChanged)
    // 0: GENERAL, 1: DETAILS.
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // Empty when there is none.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool hasDetail READ hasDetail NOTIFY detailChanged)
    // The detail as the view shows it: "carTitle", "vehicleSection", "vehicule", "companySection", "lines"
    // (each {label, value, icon, highlight}), "alertes", "reparateur" and "assure" (each {nom, ville, adresse}).
    Q_PROPERTY(QVariantMap detail READ detailView NOTIFY detailChanged)
    Q_PROPERTY(bool absent READ absent NOTIFY detailChanged)
    Q_PROPERTY(bool notifying READ notifying NOTIFY notifyingChanged)

public:
    static inline const QString kPhotoView = QStringLiteral("qrc:/qt/qml/Zentova/Photos/PhotoView.qml");

    explicit DossierPage(QObject *parent = nullptr);
    ~DossierPage() override;

    void classBegin() override { }
    // The first load, once the view has given the number and the session.
    void componentComplete() override;

    QObject *auth() const;
    void setAuth(QObject *auth);
    QString dossier() const { return m_dossier; }
    void setDossier(const QString &dossier);
    int tab() const { return m_tab; }
    void setTab(int tab);
    bool loading() const { return m_loading; }
    QString errorText() const { return m_errorText; }
    bool hasDetail() const { return m_detail.has_value(); }
    const std::optional<DossierDetail> &currentDetail() const { return m_detail; }
    QVariantMap detailView() const;
    bool absent() const { return m_detail && m_detail->absent; }
    bool notifying() const { return m_notifying; }

    static QString _fmtDate(const std::optional<QDateTime> &date);

    // Operations of the view.
    Q_INVOKABLE void reload() { _load(); }
    Q_INVOKABLE void toggleAbsent(bool value) { _toggleAbsent(value); }
    // After "Envoyer" in the notification dialog, with the comment as typed.
    Q_INVOKABLE void notifyVehicleSeen(const QString &comment) { _notifyVehicleSeen(comment); }
    Q_INVOKABLE void openPhotoPage() { _openPhotoPage(); }
    Q_INVOKABLE void close();
    // A hydrate row shown as if it had just been loaded (the view's tests have no API server).
    Q_INVOKABLE void showRow(const QVariantMap &row);

    QCoro::Task<> _load();
    // Completes at once when a request is already out (the wish waits its turn), else when the wishes
    // made meanwhile have all been answered.
    QCoro::Task<> _toggleAbsent(bool value);
    QCoro::Task<> _notifyVehicleSeen(QString comment);
    void _openPhotoPage();

Q_SIGNALS:
    void authChanged();
    void dossierChanged();
    void tabChanged();
    void loadingChanged();
    void errorTextChanged();
    void detailChanged();
    void notifyingChanged();

private:
    struct AbsenceQueue;
    // Sends the absence wishes one after another until none is left, even once the screen has gone.
    static QCoro::Task<> _sendAbsences(
        QPointer<DossierPage> self, std::shared_ptr<AbsenceQueue> queue, QPointer<AuthController> auth);
    static QCoro::Task<> _postNotification(QPointer<AuthController> auth, QString dossier, QString comment);
    void _setLoading(bool loading);
    void _setErrorText(const QString &text);
    void _setDetail(std::optional<DossierDetail> detail);
    void _setAbsentShown(bool value);

    QPointer<AuthController> m_auth;
    QString m_dossier;
    int m_tab = 0;
    bool m_loading = true;
    bool m_started = false;
    QString m_errorText;
    std::optional<DossierDetail> m_detail;
    bool m_notifying = false;
    quint64 m_loadGeneration = 0;
    int m_route = 0;
    std::shared_ptr<AbsenceQueue> m_absence;
};
