/*
 * Draws circles and text notes over a photo, for the screen and for any other painter handed to
 * paintScene. On screen, setPage ties the item to a page whose annotationsChanged schedules a
 * repaint, and paint then passes that page's scene and the item's width to paintScene. The static
 * methods use no item state, so the same scene and width give the same layout elsewhere. noteBox
 * measures with the font and flags that paintScene draws with, and the two must stay in step.
 */
#include "app/features/gallery/annot_painter.h"

#include "app/features/gallery/image_preview_page.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <limits>

namespace {

const QColor kRedAccent(0xFF, 0x52, 0x52);
const QColor kBlueAccent(0x44, 0x8A, 0xFF);
// White with an alpha of 0x33, that is 51 of 255 or 20 %, so the photo shows through behind a
// note.
const QColor kNoteBackground(255, 255, 255, 0x33);

// Text flags of a note: left to right, its own line breaks, and wrapping when a width limit is given.
int noteFlags(bool wrap)
{
    return Qt::AlignLeft | Qt::AlignTop | (wrap ? Qt::TextWordWrap : 0);
}

QPen basePen()
{
    QPen pen(kRedAccent, AnnotPainter::kStrokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

} // namespace

AnnotPainter::AnnotPainter(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QObject *AnnotPainter::page() const
{
    return m_page;
}

void AnnotPainter::setPage(QObject *object)
{
    // An object of another type casts to null and so clears the page, just as passing null does.
    auto *page = qobject_cast<ImagePreviewPage *>(object);
    if (m_page == page)
        return;
    // The old connection is dropped first, so a page that is no longer shown cannot trigger
    // repaints.
    disconnect(m_connection);
    m_page = page;
    if (page)
        m_connection = connect(page, &ImagePreviewPage::annotationsChanged, this, [this] { update(); });
    update();
    Q_EMIT pageChanged();
}

void AnnotPainter::paint(QPainter *painter)
{
    if (!m_page)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    paintScene(*painter, m_page->scene(), width());
}

QFont AnnotPainter::noteFont()
{
    QFont font;
    font.setPixelSize(kNoteFontPx);
    font.setWeight(QFont::Bold);
    return font;
}

QRectF AnnotPainter::noteBox(const TextNote &note, double maxWidth)
{
    const QFontMetricsF metrics(noteFont());
    const bool wrap = maxWidth > 0;
    // 1e7 stands in for "no limit"; without the wrap flag, lines then end at the note's own line
    // breaks alone.
    const double limit = wrap ? maxWidth : 1e7;
    const QRectF box = metrics.boundingRect(QRectF(0, 0, limit, 1e7), noteFlags(wrap), note.text);
    return QRectF(note.position, box.size());
}

void AnnotPainter::paintScene(QPainter &painter, const AnnotationScene &scene, double areaWidth)
{
    painter.save();
    const QPen pen = basePen();
    painter.setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i < scene.circles.size(); ++i) {
        const CircleMark &circle = scene.circles[i];
        QPen own = pen;
        own.setWidthF(circle.strokeWidth);
        painter.setPen(own);
        painter.drawEllipse(circle.center, circle.radius, circle.radius);
        // Kind and index must both match, so circle 0 and note 0 are not confused. The blue
        // outline goes over the red one: at radius 50 it covers 47.5 to 52.5, hiding a 2-wide
        // stroke from 49 to 51.
        if (scene.selection == Selection{SelKind::circle, int(i)}) {
            QPen selected = pen;
            selected.setColor(kBlueAccent);
            selected.setWidthF(kSelectedStrokeWidth);
            painter.setPen(selected);
            painter.drawEllipse(circle.center, circle.radius, circle.radius);
        }
    }
    if (scene.dragStart && scene.dragCurrent) {
        // The drag starts at the centre and its length is the radius: a move of (3, 4) gives 5,
        // while (1, 1) gives about 1.41, below the minimum, and draws nothing.
        const QPointF d = *scene.dragCurrent - *scene.dragStart;
        const double radius = std::hypot(d.x(), d.y());
        if (radius >= kMinPreviewRadius) {
            painter.setPen(pen);
            painter.drawEllipse(*scene.dragStart, radius, radius);
        }
    }
    painter.setFont(noteFont());
    painter.setLayoutDirection(Qt::LeftToRight);
    for (qsizetype i = 0; i < scene.notes.size(); ++i) {
        const TextNote &note = scene.notes[i];
        // Wrapped to what is left up to the area's right edge; at least a little room at the very edge.
        const double room = std::max(1.0, areaWidth - note.position.x());
        // With an area 300 wide, a note at x = 290 gets 10 and one at x = 310 gets 1, not -10. The
        // floor matters because noteBox takes a width of zero or less as no limit and would stop
        // wrapping.
        const QRectF box = noteBox(note, room);
        painter.fillRect(box, kNoteBackground);
        painter.setPen(kRedAccent);
        // Uses the same width as the measurement, so the lines break where the background box
        // expects them.
        painter.drawText(QRectF(note.position, QSizeF(room, box.height() + 1)), noteFlags(true), note.text);
        if (scene.selection == Selection{SelKind::text, int(i)}) {
            QPen selected(kBlueAccent, kStrokeWidth);
            painter.setPen(selected);
            painter.setBrush(Qt::NoBrush);
            // A 100 by 20 box at (50, 50) gets a frame from (44, 44) to (156, 76).
            painter.drawRect(box.adjusted(-kSelectionGap, -kSelectionGap, kSelectionGap, kSelectionGap));
        }
    }
    painter.restore();
}
