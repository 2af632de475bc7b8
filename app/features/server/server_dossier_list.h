#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The server screen's dossier rows: name, date line and tick. A tick changes one row, so the list keeps its
// scroll position and keyboard focus.
class ServerDossierList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the server screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, DateTextRole, SelectedRole };

    struct Row {
        QString name;
        std::optional<QDateTime> date; // latest photo, local time; none when unknown
        bool selected = false;
    };

    explicit ServerDossierList(QObject *parent = nullptr);

    // Replaces every row (one model reset).
    void replace(const QList<Row> &rows);
    const QList<Row> &rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }
    // Sets one row's tick; false when the row does not exist or already has it.
    bool setSelected(int row, bool selected);
    // Sets every row's tick.
    void setAllSelected(bool selected);
    // The ticked names, in list order.
    QStringList selectedNames() const;
    // True exactly when there is a row and every row is ticked.
    bool allSelected() const;

    // dd/MM/yyyy HH:mm ("05/03/2025 09:07"), or "Date inconnue".
    static QString dateText(const std::optional<QDateTime> &date);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
    // A tick changed (one row or all).
    void selectionChanged();

private:
    QList<Row> m_rows;
};
