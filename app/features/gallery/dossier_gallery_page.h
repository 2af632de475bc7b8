#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

struct StorePhoto;

// The photos of one dossier as a grid: pending and sent photos together, sent ones marked "Envoyée" and the
// ones the server refused marked "Échec" with the server's message. From here a photo opens in the preview
// editor, is deleted, pictures are imported, the dossier is sent or marked as not sent again.
class DossierGalleryPage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Given when the screen is opened; fixed for the screen's life.
    Q_PROPERTY(QString dossier READ dossier WRITE setDossier NOTIFY dossierChanged)
    // One map per photo, newest path first: file, url, name, sizeText, isSent, failed, failureText.
    Q_PROPERTY(QVariantList photos READ photos NOTIFY photosChanged)
    Q_PROPERTY(int count READ count NOTIFY photosChanged)
    // False until the first listing is shown (the empty text waits for it).
    Q_PROPERTY(bool loaded READ loaded NOTIFY photosChanged)
    Q_PROPERTY(bool portraitOnly READ portraitOnly NOTIFY orientationChanged)

public:
    static inline const QString kPreviewView
        = QStringLiteral("qrc:/qt/qml/Zentova/Gallery/ImagePreviewView.qml");

    explicit DossierGalleryPage(QObject *parent = nullptr);

    void classBegin() override { }
    void componentComplete() override { start(); }
    // Reads the orientation preference and loads, once.
    void start();

    QString dossier() const { return m_dossier; }
    void setDossier(const QString &dossier);
    QVariantList photos() const { return m_photos; }
    int count() const { return int(m_photos.size()); }
    bool loaded() const { return m_loaded; }
    bool portraitOnly() const { return m_portraitOnly; }

    // One photo of a listing as the grid shows it.
    static QVariantMap _item(const StorePhoto &photo);

    Q_INVOKABLE void reload() { _load(); }
    Q_INVOKABLE void openPreview(const QString &file) { _openPreview(file); }
    Q_INVOKABLE void deleteImage(const QString &file) { _deleteImage(file); }
    Q_INVOKABLE void importPictures() { _importFromGallery(); }
    Q_INVOKABLE void untag() { _untagDossier(); }
    Q_INVOKABLE void send() { _sendDossier(); }
    // The back button.
    Q_INVOKABLE void close();

    // --- the screen's operations ---
    QCoro::Task<> _load();
    QCoro::Task<> _openPreview(QString file);
    QCoro::Task<> _deleteImage(QString file);
    QCoro::Task<> _importFromGallery();
    QCoro::Task<> _untagDossier();
    void _sendDossier();
    void _applyOrientationPreference();

Q_SIGNALS:
    void dossierChanged();
    void photosChanged();
    void orientationChanged();
    // A listing was published (tests and the view wait on it).
    void reloaded();

private:
    QString m_dossier;
    QVariantList m_photos;
    bool m_loaded = false;
    bool m_started = false;
    bool m_portraitOnly = true;
    int m_loadGeneration = 0;
};
