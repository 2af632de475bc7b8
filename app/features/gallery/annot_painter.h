#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QFont;
class QPainter;
class ImagePreviewPage;

// A circle drawn around damage; replaced by a new value when moved.
struct CircleMark {
    QPointF center; // logical pixels of the photo area, whatever the zoom
    double radius = 0;
    double strokeWidth = 2.0;
};

// A short note; `position` is its top-left corner.
struct TextNote {
    QPointF position;
    QString text;
};

enum class SelKind { circle, text };

struct Selection {
    SelKind kind;
    int index;
    friend bool operator==(const Selection &, const Selection &) = default;
};

// What the annotation layer shows: the circles, then the notes, the selection and the circle being dragged.
struct AnnotationScene {
    QList<CircleMark> circles;
    QList<TextNote> notes;
    std::optional<Selection> selection;
    std::optional<QPointF> dragStart;
    std::optional<QPointF> dragCurrent;
};

// The annotation layer above the photo. The same drawing makes the annotated copy, so the saved picture
// looks as the screen does.
class AnnotPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The ImagePreviewPage whose annotations it draws.
    Q_PROPERTY(QObject *page READ page WRITE setPage NOTIFY pageChanged)

public:
    static constexpr double kStrokeWidth = 2.0;
    static constexpr double kSelectedStrokeWidth = 5.0;
    static constexpr double kMinPreviewRadius = 2.0;
    static constexpr int kNoteFontPx = 18;
    static constexpr double kSelectionGap = 6.0;

    explicit AnnotPainter(QQuickItem *parent = nullptr);

    QObject *page() const;
    void setPage(QObject *page);

    void paint(QPainter *painter) override;

    // Draws the scene in the logical coordinates of an area `areaWidth` wide (the painter may scale them).
    static void paintScene(QPainter &painter, const AnnotationScene &scene, double areaWidth);
    // The notes' style: 18 px, bold (700).
    static QFont noteFont();
    // The box a note's text takes when wrapped to `maxWidth` (no limit when <= 0), its top-left at
    // `position`.
    static QRectF noteBox(const TextNote &note, double maxWidth);

Q_SIGNALS:
    void pageChanged();

private:
    QPointer<ImagePreviewPage> m_page;
    QMetaObject::Connection m_connection;
};
