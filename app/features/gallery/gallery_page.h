#pragma once

#include <QAbstractListModel>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The rows the gallery shows: the dossiers that match the search, in the sort order, with their photo count,
// cover and tick.
class GalleryDossierList : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, SelectedRole, PhotoCountRole, CoverRole, SummaryReadyRole };
    struct Row {
        QString name;
        bool selected = false;
        int photoCount = 0;
        QString cover; // file path; empty when the dossier has no photo
        bool summaryReady = false;
        qint64 coverModified = 0; // the cover's modification time (ms), part of its thumbnail's address
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    const QList<Row> &rows() const { return m_rows; }
    QStringList names() const;
    void setRows(QList<Row> rows);
    // The tick of the row showing `name`, if it is shown.
    void setSelected(const QString &name, bool selected);

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
};

// The gallery of dossiers, a page of the home screen: every dossier of the store with its cover and count,
// filtered by a search text and sorted by number or date; open, send, rename, share as ZIP and delete a
// dossier, delete several, and import pictures into one.
class GalleryPage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(GalleryDossierList *dossiers READ dossiers CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int sort READ sort WRITE setSort NOTIFY sortChanged)
    Q_PROPERTY(QStringList sortLabels READ sortLabels CONSTANT)
    Q_PROPERTY(bool allSelected READ allSelected WRITE setAllSelected NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    // Every dossier of the store, whatever the search shows.
    Q_PROPERTY(int dossierCount READ dossierCount NOTIFY listChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY listChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool orientationLocked READ orientationLocked CONSTANT)

public:
    // Sort modes, in the order of the sort menu.
    enum GallerySort { DossierAsc, DossierDesc, DateDesc, DateAsc };
    Q_ENUM(GallerySort)

    static const inline QString kDossierView = QStringLiteral("qrc:/qt/qml/Zentova/Gallery/DossierGalleryView.qml");

    explicit GalleryPage(QObject *parent = nullptr);
    ~GalleryPage() override;

    void classBegin() override { }
    void componentComplete() override;
    // Reads the orientation preference, then loads.
    void start();

    GalleryDossierList *dossiers() { return &m_list; }
    QString searchText() const { return m_search; }
    void setSearchText(const QString &text);
    int sort() const { return m_sort; }
    // The mode first, then a reload sorts anew.
    Q_INVOKABLE void setSort(int sort);
    QStringList sortLabels() const;
    bool allSelected() const { return m_allSelected; }
    // "Tout selectionner": every dossier, also those the search hides.
    Q_INVOKABLE void setAllSelected(bool on);
    int selectedCount() const;
    int dossierCount() const { return int(m_names.size()); }
    bool loaded() const { return m_loaded; }
    bool loading() const { return m_loadsRunning > 0; }
    bool orientationLocked() const { return m_orientationLocked; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void setSelected(const QString &name, bool on);
    Q_INVOKABLE void toggleSelected(const QString &name);
    Q_INVOKABLE bool isSelected(const QString &name) const { return m_selected.value(name, false); }
    // False, after saying so, when a server run is sending the dossier: the view then opens no dialog.
    Q_INVOKABLE bool mayChange(const QString &name);
    Q_INVOKABLE void deleteDossier(const QString &name);
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void renameDossier(const QString &oldName, const QString &typed);
    Q_INVOKABLE void openDossier(const QString &name);
    Q_INVOKABLE void send(const QString &name);
    Q_INVOKABLE void shareZip(const QString &name);
    Q_INVOKABLE void importInto(const QString &typedNumber);

    // Names read as whole-string signed 64-bit integers (decimal, or hexadecimal after "0x", blanks around)
    // come first in numeric order; the others follow in code-unit order. Negative, zero or positive.
    static int _compareDossierNumber(const QString &a, const QString &b);
    static std::optional<qint64> dossierNumber(const QString &name);
    // A typed new name: trimmed, every character outside [A-Za-z0-9_-] replaced by "_".
    static QString sanitizedName(const QString &typed);

    // The operations, awaitable for tests.
    QCoro::Task<> _load();
    QCoro::Task<> _deleteDossier(QString name);
    QCoro::Task<> _deleteSelectedDossiers();
    QCoro::Task<> _renameDossier(QString oldName, QString typed);
    QCoro::Task<> _openDossier(QString name);
    QCoro::Task<> _shareDossierZip(QString name);
    QCoro::Task<> _importFromGallery(QString typedNumber);

Q_SIGNALS:
    void searchTextChanged();
    void sortChanged();
    void selectionChanged();
    void listChanged();
    void loadingChanged();

private:
    struct Summary {
        int photoCount = 0;
        QString cover;
        qint64 coverModified = 0;
    };
    int _compareDossiers(const QString &a, const QString &b) const;
    void _publishRows();
    void _recomputeAllSelected();

    GalleryDossierList m_list;
    QStringList m_names; // every dossier, in the sort order
    QHash<QString, qint64> m_dates; // ms since the epoch of the latest photo; 0 without photo
    QHash<QString, Summary> m_summaries;
    QHash<QString, bool> m_selected;
    QString m_search;
    int m_sort = DateDesc;
    bool m_allSelected = false;
    bool m_loaded = false;
    bool m_orientationLocked = true;
    int m_loadsRunning = 0;
    quint64 m_generation = 0;
};
