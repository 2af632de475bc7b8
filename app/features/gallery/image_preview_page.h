#pragma once

#include "app/features/gallery/annot_painter.h"
#include "app/utils/exif_compat.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// One photo of the store full screen with its annotation editor: circles and notes drawn over it, an
// annotated copy saved beside it (the photo itself untouched), rotation and flips of the photo file keeping
// its EXIF tags, the metadata with the capture position, and sharing.
class ImagePreviewPage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString file READ file WRITE setFile NOTIFY fileChanged)
    Q_PROPERTY(QString title READ title NOTIFY fileChanged)
    // The file's URL with "?v=" + imageVersion, so that the view reads the file again after a transform.
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY imageVersionChanged)
    Q_PROPERTY(int imageVersion READ imageVersion NOTIFY imageVersionChanged)
    // "pan", "move", "circle" or "text".
    Q_PROPERTY(QString tool READ toolName WRITE setToolName NOTIFY toolChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The photo area's logical size: the painter's coordinate space and the copy's size (twice this).
    Q_PROPERTY(QSizeF areaSize READ areaSize WRITE setAreaSize NOTIFY areaSizeChanged)
    Q_PROPERTY(int circleCount READ circleCount NOTIFY annotationsChanged)
    Q_PROPERTY(int noteCount READ noteCount NOTIFY annotationsChanged)
    // The metadata dialog's content (see MetadataModel::toVariant).
    Q_PROPERTY(QVariantMap metadata READ metadata NOTIFY metadataChanged)

public:
    enum class Tool { pan, move, circle, text };
    enum class RotateAction { rotate90, rotate180, flipHorizontal, flipVertical };

    static constexpr double kMinCircleRadius = 6.0;
    static constexpr double kCircleHitMargin = 18.0;
    static constexpr double kNoteHitMargin = 10.0;
    static constexpr int kCopyQuality = 90;
    static constexpr int kTransformQuality = 92;
    static constexpr double kCopyPixelRatio = 2.0;

    // What the metadata dialog shows.
    struct MetadataModel {
        bool geoBox = false; // GPS tags or a context position
        QString positionText; // empty: "GPS présent mais format non reconnu"
        QList<std::pair<QString, QString>> gpsTags; // in attribute order
        bool otherHeading = false;
        std::optional<QString> userComment;
        std::optional<QString> imageDescription;
        QList<std::pair<QString, QString>> otherTags; // by name, those two excepted
        std::optional<QPointF> mapPosition; // (latitude, longitude)
        QString copyText; // "name: value" lines in attribute order
        QVariantMap toVariant() const;
    };

    explicit ImagePreviewPage(QObject *parent = nullptr);

    void classBegin() override { }
    void componentComplete() override { _applyOrientationPreference(); }

    QString file() const { return m_file; }
    void setFile(const QString &file);
    QString title() const;
    QUrl imageSource() const;
    int imageVersion() const { return m_imageVersion; }
    QString toolName() const;
    void setToolName(const QString &name);
    Tool tool() const { return m_tool; }
    bool busy() const { return m_busy; }
    QSizeF areaSize() const { return m_areaSize; }
    void setAreaSize(QSizeF size);
    int circleCount() const { return int(m_scene.circles.size()); }
    int noteCount() const { return int(m_scene.notes.size()); }
    QVariantMap metadata() const { return m_metadata; }

    const AnnotationScene &scene() const { return m_scene; }
    const QList<CircleMark> &circles() const { return m_scene.circles; }
    const QList<TextNote> &notes() const { return m_scene.notes; }
    std::optional<Selection> selection() const { return m_scene.selection; }
    std::optional<QPointF> moveAnchor() const { return m_moveAnchor; }

    // --- the editor's operations (view coordinates: logical pixels of the unzoomed photo area) ---
    void _toolBtn(Tool tool);
    Q_INVOKABLE void _handlePanStart(double x, double y);
    Q_INVOKABLE void _handlePanUpdate(double x, double y);
    Q_INVOKABLE void _handlePanEnd(double x, double y);
    // True when a tap there asks for a note (the text tool, not busy): the view then opens its dialog.
    Q_INVOKABLE bool _handleTap(double x, double y) const;
    void _applyMoveDelta(QPointF delta);
    std::optional<Selection> _hitTest(QPointF point) const;
    // The note's box: `position` as top-left, the size of its text in the note style, with no width limit.
    static QRectF _textRect(const TextNote &note);
    // Appends a note there when the trimmed text is not empty.
    Q_INVOKABLE void _addTextAt(double x, double y, const QString &text);
    Q_INVOKABLE void _undo();

    Q_INVOKABLE void saveNow() { _saveNow(); }
    QCoro::Task<> _saveNow();
    // Writes the annotated copy; returns its path. Throws AppException with the message to show.
    QCoro::Task<QString> _exportAnnotatedCopy();
    static QString _extractPrefix(const QString &path);
    static QString _inferDossierFromPath(const QString &path);
    // Where the copy of `photo` goes: the dossier folder (the one above "_sent" for a sent photo).
    static QString _copyFolder(const QString &photo);
    static QString _copyName(const QString &photo, const QDateTime &localTime);
    // The copy's picture: the photo fitted in a transparent raster of twice the area's size, the
    // annotations above it. Throws AppException.
    static QImage _renderCopy(const QString &photo, QSizeF area, const AnnotationScene &scene);

    // "rotate90", "rotate180", "flipHorizontal" or "flipVertical".
    Q_INVOKABLE void applyTransform(const QString &action);
    QCoro::Task<> _applyTransform(RotateAction action);
    static QString _transformLabel(RotateAction action);
    static QCoro::Task<ExifAttributes> _readExifForUpdate(QString path);
    // Decode upright, transform, carry the tags, encode once, replace the photo in one rename.
    static void _rewriteTransformed(
        const QString &path, RotateAction action, const ExifAttributes &attributes);

    Q_INVOKABLE void showMetadata() { _showMetadataModal(); }
    QCoro::Task<> _showMetadataModal();
    static QCoro::Task<ExifAttributes> _readExifAttrs(QString path);
    static MetadataModel _metadataModel(const ExifAttributes &attributes);
    static double parseDMS(const QString &value);
    static double parseRational(const QString &value);
    static QUrl _mapUrl(double latitude, double longitude);
    // "Voir sur carte" and "Copier" of the dialog.
    Q_INVOKABLE void openMap();
    Q_INVOKABLE void copyMetadata();

    Q_INVOKABLE void share() { _shareThisPhoto(); }
    QCoro::Task<> _shareThisPhoto();

    void _applyOrientationPreference();
    // The back action.
    Q_INVOKABLE void close();

    // Tests: the clock of the copy's time stamp.
    void _setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

Q_SIGNALS:
    void fileChanged();
    void imageVersionChanged();
    void toolChanged();
    void busyChanged();
    void areaSizeChanged();
    void annotationsChanged();
    void metadataChanged();
    // The view opens the metadata dialog, or the one saying there is none.
    void metadataReady();
    void metadataEmpty();

private:
    void _setBusy(bool busy);
    void _clearSelection();

    QString m_file;
    Tool m_tool = Tool::pan;
    AnnotationScene m_scene;
    std::optional<QPointF> m_moveAnchor;
    bool m_busy = false;
    int m_imageVersion = 0;
    QSizeF m_areaSize;
    QVariantMap m_metadata;
    std::optional<MetadataModel> m_model;
    int m_route = 0;
    bool m_portraitOnly = true;
    std::function<QDateTime()> m_now;
};
