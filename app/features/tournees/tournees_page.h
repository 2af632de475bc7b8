#pragma once

#include "app/services/tournees_service.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AuthController;

// The stops the rounds screen shows, in the order of the round, each with its number of same-place stops.
class TourneesStopList : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        DossierRole,
        AdresseRole,
        ImmatRole,
        EtatRole,
        AnnuleRole,
        RdvTextRole,
        SameLieuCountRole,
    };
    struct Row {
        DossierStop stop;
        int sameLieuCount = 0; // 0 unless another shown stop has the same place

        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    const QList<Row> &rows() const { return m_rows; }
    // Same stops in the same order: only the changed rows are told, so the delegates (and the keyboard focus)
    // stay; otherwise a reset.
    void setRows(QList<Row> rows);
    // Moves one row, keeping its delegate.
    void moveRow(int from, int to);

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
};

// The expert's round, a page of the home screen: the stops of one day from the API, a search over them,
// same-place marks, reordering sent to the API, the route in Google Maps, and a stop's dossier.
class TourneesPage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(TourneesStopList *stops READ stops CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // Empty when the last load succeeded.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // The trimmed field text the debounce last took over.
    Q_PROPERTY(QString searchText READ searchText NOTIFY searchTextChanged)
    // A keystroke waits for the debounce.
    Q_PROPERTY(bool searchPending READ searchPending NOTIFY searchPendingChanged)
    Q_PROPERTY(QString selectedDayText READ selectedDayText NOTIFY selectedDayChanged)
    // The selected day as numbers (month 1 to 12): a QDate would reach QML as a time of day in some zone.
    Q_PROPERTY(int selectedYear READ selectedYear NOTIFY selectedDayChanged)
    Q_PROPERTY(int selectedMonth READ selectedMonth NOTIFY selectedDayChanged)
    Q_PROPERTY(int selectedDate READ selectedDate NOTIFY selectedDayChanged)
    // The date picker's range: 1 January of the first year to 31 December of the last.
    Q_PROPERTY(int firstYear READ firstYear CONSTANT)
    Q_PROPERTY(int lastYear READ lastYear CONSTANT)
    Q_PROPERTY(bool showTokenButton READ showTokenButton CONSTANT)

public:
    static const inline QString kDossierView = QStringLiteral("qrc:/qt/qml/Zentova/Tournees/DossierView.qml");
    static constexpr int kSearchDebounceMs = 150;
    static constexpr int kMaxMapStops = 10;

    explicit TourneesPage(QObject *parent = nullptr);
    ~TourneesPage() override;

    void classBegin() override { }
    void componentComplete() override { reload(); }

    QObject *auth() const;
    void setAuth(QObject *auth);
    TourneesStopList *stops() { return &m_list; }
    bool loading() const { return m_loadsRunning > 0; }
    QString errorText() const { return m_error; }
    QString searchText() const { return m_search; }
    bool searchPending() const { return m_debounce.isActive(); }
    QDate selectedDay() const { return m_day; }
    QString selectedDayText() const { return _fmtDate(m_day); }
    int selectedYear() const { return m_day.year(); }
    int selectedMonth() const { return m_day.month(); }
    int selectedDate() const { return m_day.day(); }
    int firstYear() const { return m_thisYear - 1; }
    int lastYear() const { return m_thisYear + 1; }
    QDate firstDay() const { return QDate(firstYear(), 1, 1); }
    QDate lastDay() const { return QDate(lastYear(), 12, 31); }
    static bool showTokenButton();

    // Every stop of the last successful load, in the round's order.
    const QList<DossierStop> &allStops() const { return m_all; }
    const QList<DossierStop> &displayedStops() const { return m_displayed; }

    Q_INVOKABLE void reload();
    // Every change of the search field's text.
    Q_INVOKABLE void _onSearchChanged(const QString &fieldText);
    // A day picked in the date picker; a day outside the picker's range is refused.
    void _pickDay(QDate day);
    Q_INVOKABLE void pickDay(int year, int month, int day) { _pickDay(QDate(year, month, day)); }
    // A stop dragged (or moved from the keyboard) from `oldIndex` to the gap before `newIndex` of the shown list.
    Q_INVOKABLE void _onReorder(int oldIndex, int newIndex);
    Q_INVOKABLE void openMaps();
    Q_INVOKABLE void copyToken();
    Q_INVOKABLE void openDossier(const QString &dossier);

    // The operations, awaitable for tests.
    QCoro::Task<> _load();
    QCoro::Task<> _persistReorder();
    QCoro::Task<> _openMaps();
    QCoro::Task<> _debugBearerTokenToTerminal();
    QCoro::Task<> _openDossier(QString dossier);

    // The shown stops: those of `day` (by the appointment's own calendar date) whose number, place, plate or
    // état contains `query` (already lower-cased and trimmed; empty keeps all).
    static QList<DossierStop> filterStops(const QList<DossierStop> &stops, QDate day, const QString &query);
    static bool _matchSelectedDay(const DossierStop &stop, QDate day);
    static bool _matchesFilter(const DossierStop &stop, QDate day, const QString &query);
    static QString _addrKey(const QString &adresse);
    static QString _k(const DossierStop &stop);
    static QString _cleanAddr(const QString &adresse);
    // The Google Maps directions address through `places` (cleaned, non-empty), fully encoded.
    static QByteArray _mapsDirUrl(const QStringList &places);
    static QString _fmtDate(std::optional<QDate> date);
    // The signed-in expert's access token, trimmed; raises "Non connecté : access token manquant" without one.
    static QCoro::Task<QString> _requireAccessToken(QPointer<AuthController> auth);

Q_SIGNALS:
    void authChanged();
    void loadingChanged();
    void errorTextChanged();
    void searchTextChanged();
    void searchPendingChanged();
    void selectedDayChanged();
    // The shown stops were computed anew (a load, the search, the day).
    void filtered();

private:
    void _applyFilter();
    void _publish();
    void _takeSearch();
    void setError(const QString &text);

    TourneesStopList m_list;
    QPointer<AuthController> m_auth;
    QList<DossierStop> m_all;
    QList<DossierStop> m_displayed;
    // Where each shown stop sits in m_all: a reorder moves these instances, not their identities.
    QList<qsizetype> m_displayedAt;
    QString m_search;
    QString m_fieldText;
    QTimer m_debounce;
    QDate m_day;
    int m_thisYear;
    QString m_error;
    int m_loadsRunning = 0;
    quint64 m_generation = 0;
};
