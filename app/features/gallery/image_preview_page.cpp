/*
 * Lets the user mark up, turn, inspect and share one photo. Gestures arrive in view coordinates
 * and build a scene of notes and circles; saving paints photo and scene onto a fresh canvas and
 * writes it as a separate JPEG, while a rotation or flip rewrites the photo itself. Both jobs run
 * in the background on copies of the page's state, with `m_busy` raised so that gestures and
 * further operations are refused. Reading the metadata stores a model that openMap and
 * copyMetadata use, so those two do nothing before it has succeeded.
 */
#include "app/features/gallery/image_preview_page.h"

#include "app/features/gallery/gallery_common.h"
#include "app/services/app_context.h"
#include "app/services/storage_service.h"
#include "app/services/ui.h"
#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/file_replace.h"
#include "app/utils/image_codec.h"
#include "app/utils/log.h"
#include "app/utils/time_format.h"
#include "platform/clipboard.h"
#include "platform/platform_registry.h"
#include "platform/share_sheet.h"
#include "platform/url_launcher.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The subfolder of a dossier that the path helpers below step over to find the dossier itself.
const QString kSentFolder = QStringLiteral("_sent");

// A list of name and value maps rather than one map, because a QVariantMap would reorder the
// entries by key.
QVariantList pairList(const QList<std::pair<QString, QString>> &pairs)
{
    QVariantList list;
    for (const auto &[name, value] : pairs)
        list.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
    return list;
}

qint64 fileSize(const QString &path)
{
    // QFileInfo reports 0 for a missing file, so the tests for 0 below catch a file that was not
    // written as well as an empty one.
    return QFileInfo(path).size();
}

// The pixels without any EXIF segment; transparent parts come out black.
QByteArray encodeWithoutExif(const QImage &image, int quality)
{
    // Dropping the alpha channel of a premultiplied image leaves transparent pixels black. A
    // failed conversion gives an empty result, which the caller turns into an error.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return {};
    Picture picture = Picture::blank(rgb.width(), rgb.height());
    // Copied line by line because QImage pads its lines to four bytes: a width of 5 has 15 bytes
    // of pixels in a line of 16. One copy of the whole buffer would shift the lines.
    const std::size_t row = std::size_t(rgb.width()) * 3;
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(picture.pixel(0, y), rgb.constScanLine(y), row);
    return ImageCodec::encode(picture, quality);
}

// Updates the size tags that are present and adds none. After a quarter turn, a photo of 4000 by
// 3000 needs 3000 and 4000 here.
void setPixelDimensions(Exiv2::ExifData &exif, int width, int height)
{
    const auto set = [&exif](const char *key, int value) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end())
            exif[key] = std::uint32_t(value);
    };
    set("Exif.Photo.PixelXDimension", width);
    set("Exif.Photo.PixelYDimension", height);
    set("Exif.Image.ImageWidth", width);
    set("Exif.Image.ImageLength", height);
}

QString sixDecimals(double value)
{
    // Fixed notation, so a tiny coordinate is not written with an exponent: 48.5 gives
    // "48.500000".
    return QString::number(value, 'f', 6);
}

} // namespace

// The route is remembered at construction, when it is the current one. Later closes name it, so
// they do not depend on which route is current by then.
ImagePreviewPage::ImagePreviewPage(QObject *parent)
    : QObject(parent)
    , m_route(Ui::instance().currentRoute())
{
}

void ImagePreviewPage::setFile(const QString &file)
{
    // Made absolute so that two spellings of one path compare equal. An empty path stays empty,
    // which imageSource turns into an empty address.
    const QString absolute = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
    if (m_file == absolute)
        return;
    m_file = absolute;
    Q_EMIT fileChanged();
    Q_EMIT imageVersionChanged();
}

QString ImagePreviewPage::title() const
{
    return QFileInfo(m_file).fileName();
}

QUrl ImagePreviewPage::imageSource() const
{
    if (m_file.isEmpty())
        return {};
    QUrl url = QUrl::fromLocalFile(m_file);
    // A rotation changes the pixels but not the path. The version in the query gives the view a
    // new address, so it loads the file again instead of reusing its cached image.
    url.setQuery(QStringLiteral("v=") + QString::number(m_imageVersion));
    return url;
}

QString ImagePreviewPage::toolName() const
{
    switch (m_tool) {
    case Tool::pan:
        return QStringLiteral("pan");
    case Tool::move:
        return QStringLiteral("move");
    case Tool::circle:
        return QStringLiteral("circle");
    case Tool::text:
        return QStringLiteral("text");
    }
    return {};
}

void ImagePreviewPage::setToolName(const QString &name)
{
    // An unknown name selects the pan tool, the one that edits nothing.
    if (name == QLatin1String("move"))
        _toolBtn(Tool::move);
    else if (name == QLatin1String("circle"))
        _toolBtn(Tool::circle);
    else if (name == QLatin1String("text"))
        _toolBtn(Tool::text);
    else
        _toolBtn(Tool::pan);
}

// The annotations are stored in the coordinates of this area, and `_renderCopy` needs its size to
// place them on the copy.
void ImagePreviewPage::setAreaSize(QSizeF size)
{
    if (m_areaSize == size)
        return;
    m_areaSize = size;
    Q_EMIT areaSizeChanged();
}

void ImagePreviewPage::_setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// Drops the drag anchor together with the selection, since an anchor without a selected mark has
// no use. It emits nothing; the callers send annotationsChanged.
void ImagePreviewPage::_clearSelection()
{
    m_scene.selection.reset();
    m_moveAnchor.reset();
}

// ---- tools and gestures ------------------------------------------------------------------------------

void ImagePreviewPage::_toolBtn(Tool tool)
{
    m_tool = tool;
    // A selection has a meaning for the move tool alone, so switching to another tool drops it.
    if (tool != Tool::move)
        _clearSelection();
    Q_EMIT toolChanged();
    Q_EMIT annotationsChanged();
}

void ImagePreviewPage::_handlePanStart(double x, double y)
{
    if (m_busy)
        return;
    const QPointF point(x, y);
    if (m_tool == Tool::circle) {
        // The press point becomes the centre. Both ends start there, so a release without any
        // movement has radius 0.
        m_scene.dragStart = point;
        m_scene.dragCurrent = point;
    } else if (m_tool == Tool::move) {
        // A press beside all marks clears the earlier selection, and updates then move nothing
        // because there is no anchor.
        m_scene.selection = _hitTest(point);
        if (m_scene.selection)
            m_moveAnchor = point;
        else
            m_moveAnchor.reset();
    } else {
        return;
    }
    Q_EMIT annotationsChanged();
}

void ImagePreviewPage::_handlePanUpdate(double x, double y)
{
    if (m_busy)
        return;
    const QPointF point(x, y);
    if (m_tool == Tool::circle) {
        m_scene.dragCurrent = point;
        Q_EMIT annotationsChanged();
    } else if (m_tool == Tool::move && m_moveAnchor) {
        // The anchor follows the pointer, so each update shifts the mark by the latest step. From
        // (10,10) to (13,14) it moves by (3,4), then on to (15,14) by (2,0). Keeping the first
        // anchor would add the same distance again and again.
        const QPointF delta = point - *m_moveAnchor;
        m_moveAnchor = point;
        _applyMoveDelta(delta);
    }
}

// Ignores the release position: the last update already stored the end point.
void ImagePreviewPage::_handlePanEnd(double, double)
{
    if (m_busy)
        return;
    if (m_tool == Tool::circle) {
        if (m_scene.dragStart && m_scene.dragCurrent) {
            const QPointF span = *m_scene.dragCurrent - *m_scene.dragStart;
            // The radius is the distance from press to end point: from (10,10) to (13,14) it is 5.
            // Drags shorter than the minimum leave no circle, so a slip of the finger adds
            // nothing.
            const double radius = std::hypot(span.x(), span.y());
            if (radius >= kMinCircleRadius)
                m_scene.circles.append({*m_scene.dragStart, radius, AnnotPainter::kStrokeWidth});
        }
        // The pending circle is cleared whether or not it was kept, or the next release could use
        // old points.
        m_scene.dragStart.reset();
        m_scene.dragCurrent.reset();
        Q_EMIT annotationsChanged();
    } else if (m_tool == Tool::move) {
        // Ends the drag but keeps the selection, so the mark stays selected after the release.
        m_moveAnchor.reset();
    }
}

// Changes nothing itself. True means the text tool is active and the page idle; the text comes in
// later through `_addTextAt`.
bool ImagePreviewPage::_handleTap(double, double) const
{
    return m_tool == Tool::text && !m_busy;
}

void ImagePreviewPage::_applyMoveDelta(QPointF delta)
{
    if (!m_scene.selection)
        return;
    // The selection is a position in one of two lists, not a pointer, so it is checked against the
    // current length before use.
    const int index = m_scene.selection->index;
    if (m_scene.selection->kind == SelKind::text) {
        if (index < 0 || index >= m_scene.notes.size())
            return;
        const TextNote &old = m_scene.notes[index];
        m_scene.notes[index] = TextNote{old.position + delta, old.text};
    } else {
        if (index < 0 || index >= m_scene.circles.size())
            return;
        const CircleMark &old = m_scene.circles[index];
        m_scene.circles[index] = CircleMark{old.center + delta, old.radius, AnnotPainter::kStrokeWidth};
    }
    Q_EMIT annotationsChanged();
}

QRectF ImagePreviewPage::_textRect(const TextNote &note)
{
    return AnnotPainter::noteBox(note, 0);
}

// Searches from the newest mark to the oldest, notes before circles, so where marks overlap the
// latest note wins. A circle is hit anywhere inside its disc, not just on its outline.
std::optional<Selection> ImagePreviewPage::_hitTest(QPointF point) const
{
    for (int i = int(m_scene.notes.size()) - 1; i >= 0; --i) {
        const QRectF box = _textRect(m_scene.notes[i])
                               .adjusted(-kNoteHitMargin, -kNoteHitMargin, kNoteHitMargin, kNoteHitMargin);
        // Left and top edges count as inside, right and bottom edges do not.
        if (box.left() <= point.x() && point.x() < box.right() && box.top() <= point.y()
            && point.y() < box.bottom())
            return Selection{SelKind::text, i};
    }
    for (int i = int(m_scene.circles.size()) - 1; i >= 0; --i) {
        const CircleMark &circle = m_scene.circles[i];
        const QPointF offset = point - circle.center;
        if (std::hypot(offset.x(), offset.y()) <= circle.radius + kCircleHitMargin)
            return Selection{SelKind::circle, i};
    }
    return std::nullopt;
}

void ImagePreviewPage::_addTextAt(double x, double y, const QString &text)
{
    // Blank text adds no note, since an empty one could hardly be seen or picked again.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || m_busy)
        return;
    m_scene.notes.append({QPointF(x, y), trimmed});
    Q_EMIT annotationsChanged();
}

void ImagePreviewPage::_undo()
{
    if (m_busy)
        return;
    // Cleared first, because the selection may point at the mark about to be removed.
    _clearSelection();
    // Goes by kind, not by time: the last note is removed before any circle, even a circle drawn
    // after it. Moves are not undone.
    if (!m_scene.notes.isEmpty())
        m_scene.notes.removeLast();
    else if (!m_scene.circles.isEmpty())
        m_scene.circles.removeLast();
    Q_EMIT annotationsChanged();
}

// ---- the annotated copy ------------------------------------------------------------------------------

QString ImagePreviewPage::_extractPrefix(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // Takes the text before the first dot, so "12.abc.jpg" gives "12". A name that starts with a
    // dot gives nothing and gets the fallback.
    const QString prefix = name.section(QLatin1Char('.'), 0, 0).trimmed();
    return prefix.isEmpty() ? QStringLiteral("Keltrix") : prefix;
}

QString ImagePreviewPage::_inferDossierFromPath(const QString &path)
{
    const QDir folder = QFileInfo(path).absoluteDir();
    // "/x/12/_sent/a.jpg" and "/x/12/a.jpg" both give "12". The folder's own path is read as a
    // file name here, which yields its parent.
    if (folder.dirName() == kSentFolder)
        return QFileInfo(folder.absolutePath()).absoluteDir().dirName();
    return folder.dirName();
}

// The copy of a photo in the sent folder goes up into the dossier itself, and `_copyName` names
// the same dossier.
QString ImagePreviewPage::_copyFolder(const QString &photo)
{
    QDir folder = QFileInfo(photo).absoluteDir();
    if (folder.dirName() == kSentFolder)
        folder = QFileInfo(folder.absolutePath()).absoluteDir();
    return folder.absolutePath();
}

QString ImagePreviewPage::_copyName(const QString &photo, const QDateTime &localTime)
{
    // Prefix, time stamp and dossier joined by dots. The stamp is the part the export moves on to
    // find a free name.
    return _extractPrefix(photo) + u'.' + TimeFormat::timestamp14(localTime) + u'.'
        + StorageService::dossierPart(_inferDossierFromPath(photo)) + QStringLiteral(".jpg");
}

// Works from its arguments alone, without touching the page, so it can run on a background thread.
QImage ImagePreviewPage::_renderCopy(const QString &photo, QSizeF area, const AnnotationScene &scene)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(area.width() > 0) || !(area.height() > 0))
        throw AppException(QStringLiteral("Canvas vide (size=0)"));
    // Rounded up so that a fractional size loses no edge: with a ratio of 2, a width of 100.3
    // gives 201 pixels.
    const int width = int(std::ceil(area.width() * kCopyPixelRatio));
    const int height = int(std::ceil(area.height() * kCopyPixelRatio));
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    // QImage reports a failed allocation or an impossible size as a null image, and painting on
    // one would draw nothing.
    if (canvas.isNull())
        throw AppException(QStringLiteral("Capture impossible (ByteData null)"));
    if (canvas.width() < 1 || canvas.height() < 1)
        throw AppException(QStringLiteral("Capture invalide"));
    canvas.fill(Qt::transparent);

    QFile in(photo);
    if (!in.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Fichier introuvable"));
    std::optional<Picture> decoded = ImageCodec::decode(in.readAll());
    if (!decoded)
        throw AppException(QStringLiteral("Image illisible"));
    // Done before the size is read, because turning the picture upright may swap width and height.
    ImageCodec::applyOrientation(*decoded);
    // Wraps the decoded buffer without copying it, so `decoded` must live until painting is over.
    // The line length is given because these rows are packed, whereas QImage would otherwise
    // expect lines padded to four bytes.
    const QImage pixels(
        decoded->rgb.get(), decoded->width, decoded->height, decoded->width * 3, QImage::Format_RGB888);

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // From here on the drawing is in view coordinates, so marks land on the copy where they were
    // placed on screen.
    painter.scale(kCopyPixelRatio, kCopyPixelRatio);
    // Fitted and centred, as the view shows it.
    const double fit = std::min(area.width() / decoded->width, area.height() / decoded->height);
    const QSizeF shown(decoded->width * fit, decoded->height * fit);
    // An area of 400 by 800 with a photo of 4000 by 3000 gives a fit of 0.1, a shown size of 400
    // by 300 and a top margin of 250. The margins stay transparent and turn black in the JPEG.
    const QRectF target(
        QPointF((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2), shown);
    painter.drawImage(target, pixels);
    // Painted after the photo, or the photo would cover the marks.
    AnnotPainter::paintScene(painter, scene, area.width());
    painter.end();
    return canvas;
}

QCoro::Task<QString> ImagePreviewPage::_exportAnnotatedCopy()
{
    // A default QSizeF is invalid, so this catches a save before the view has reported its size.
    if (!m_areaSize.isValid())
        throw AppException(QStringLiteral("Capture impossible"));
    // Copied here because the job runs while the page may change or be destroyed; the lambda holds
    // no pointer to it.
    const QString photo = m_file;
    const QSizeF area = m_areaSize;
    const AnnotationScene scene = m_scene;
    // When `m_now` is set it replaces the system clock, which makes the file name predictable.
    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTime();
    // Named before it is awaited: GCC 12 destroys the captures of a lambda made inside co_await twice.
    auto job = [photo, area, scene, now]() -> QString {
        const QImage canvas = _renderCopy(photo, area, scene);
        const QByteArray jpeg = encodeWithoutExif(canvas, kCopyQuality);
        if (jpeg.isEmpty())
            throw AppException(QStringLiteral("Encodage JPEG impossible"));

        // Never over another file: an imported picture may carry a time stamp still to come.
        const QString folder = _copyFolder(photo);
        QDateTime stamp = now;
        QString target = folder + u'/' + _copyName(photo, stamp);
        // Moves on one second per taken name: if the names for seconds 10 and 11 exist, the copy
        // gets 12.
        while (QFileInfo::exists(target)) {
            stamp = stamp.addSecs(1);
            target = folder + u'/' + _copyName(photo, stamp);
        }
        // Written beside the target, so the rename stays in one folder and a half-written file
        // does not carry the final name. This name stays the same even if the stamp moves on.
        const QString temporary = target + QStringLiteral(".tmp");
        try {
            FileReplace::writeFlushed(temporary, jpeg);
            if (fileSize(temporary) == 0)
                throw AppException(QStringLiteral("Fichier temporaire vide"));
            // The rename refuses an existing target: a name taken meanwhile moves the stamp on.
            for (;;) {
                QFile file(temporary);
                if (file.rename(target))
                    break;
                // A rename that fails although the target is free has another cause. Trying again
                // would loop without end, so it becomes an error.
                if (!QFileInfo::exists(target))
                    throw AppException(file.errorString());
                stamp = stamp.addSecs(1);
                target = folder + u'/' + _copyName(photo, stamp);
            }
        } catch (...) {
            // Any failure, including one of the writing itself, removes the temporary file before
            // the error travels on.
            QFile::remove(temporary);
            throw;
        }
        if (fileSize(target) == 0) {
            QFile::remove(target);
            throw AppException(QStringLiteral("Fichier final vide"));
        }
        return target;
    };
    co_return co_await Background::run(std::move(job));
}

QCoro::Task<> ImagePreviewPage::_saveNow()
{
    if (m_busy)
        co_return;
    // Raised before the first wait, so a second tap on save finds the page busy and returns.
    _setBusy(true);
    QPointer<ImagePreviewPage> self(this);
    QString error;
    QString written;
    try {
        written = co_await _exportAnnotatedCopy();
    } catch (...) {
        error = failureText(std::current_exception());
    }
    // If the page is gone, the copy stays on disk and there is nothing left to report to or close.
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        Log::line(QStringLiteral("[ImagePreview] copie annotée en échec: ") + error);
        Ui::instance().showSnackBar(this, QStringLiteral("Erreur sauvegarde: ") + error);
        // After a failure the editor stays open with its annotations, ready for another try.
        _setBusy(false);
        co_return;
    }
    Log::line(QStringLiteral("[ImagePreview] copie annotée: ") + written);
    // Not owned by the editor: the message outlives it on the dossier screen.
    Ui::instance().showSnackBar(nullptr, QStringLiteral("Copie annotée enregistrée (original conservé)."));
    _setBusy(false);
    // The true result tells the opener that a copy was written; close() sends an empty value
    // instead.
    Ui::instance().closeWithResult(m_route, QVariant(true));
}

// ---- rotation and flips ------------------------------------------------------------------------------

void ImagePreviewPage::applyTransform(const QString &action)
{
    // An unknown action does nothing, because the fallback would otherwise rewrite the photo.
    if (action == QLatin1String("rotate90"))
        _applyTransform(RotateAction::rotate90);
    else if (action == QLatin1String("rotate180"))
        _applyTransform(RotateAction::rotate180);
    else if (action == QLatin1String("flipHorizontal"))
        _applyTransform(RotateAction::flipHorizontal);
    else if (action == QLatin1String("flipVertical"))
        _applyTransform(RotateAction::flipVertical);
}

QString ImagePreviewPage::_transformLabel(RotateAction action)
{
    switch (action) {
    case RotateAction::rotate90:
        return QStringLiteral("Rotation 90°");
    case RotateAction::rotate180:
        return QStringLiteral("Rotation 180°");
    case RotateAction::flipHorizontal:
        return QStringLiteral("Retournement horizontal");
    case RotateAction::flipVertical:
        return QStringLiteral("Retournement vertical");
    }
    return {};
}

QCoro::Task<ExifAttributes> ImagePreviewPage::_readExifForUpdate(QString path)
{
    ExifAttributes attributes;
    try {
        CompatExif exif = co_await CompatExif::fromPath(path);
        const ExifAttributes read = co_await exif.getAttributes();
        co_await exif.close();
        // Returns without the orientation entry too, so that an empty result keeps one meaning: no
        // attributes to apply.
        if (read.isEmpty())
            co_return ExifAttributes();
        for (const auto &[name, value] : read)
            attributes.insert(name, value);
        // The pixels are stored upright, so an old value such as 6 would make viewers turn the
        // picture a second time.
        attributes.insert(QStringLiteral("Orientation"), QStringLiteral("1"));
    } catch (...) {
        // A failed read does not stop the rotation. `_rewriteTransformed` takes the empty result
        // as a sign to keep the tags the decoder found.
        co_return ExifAttributes();
    }
    co_return attributes;
}

void ImagePreviewPage::_rewriteTransformed(
    const QString &path, RotateAction action, const ExifAttributes &attributes)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Fichier introuvable"));
    std::optional<Picture> decoded = ImageCodec::decode(in.readAll());
    // Closed before the photo is replaced, since Windows refuses to replace a file that is still
    // open.
    in.close();
    if (!decoded)
        throw AppException(QStringLiteral("Image illisible"));
    // Applied first so that the turn starts from the upright picture the user sees, not from the
    // stored pixel order.
    ImageCodec::applyOrientation(*decoded);
    Picture turned;
    switch (action) {
    case RotateAction::rotate90:
        turned = ImageCodec::rotated90(*decoded);
        break;
    case RotateAction::rotate180:
        turned = ImageCodec::rotated180(*decoded);
        break;
    case RotateAction::flipHorizontal:
        turned = ImageCodec::mirroredHorizontally(*decoded);
        break;
    case RotateAction::flipVertical:
        turned = ImageCodec::mirroredVertically(*decoded);
        break;
    }
    // The turned picture is a new object, so its metadata is handed over here. `decoded` has lost
    // its tags afterwards and must not be used for them.
    turned.exif = std::move(decoded->exif);
    turned.byteOrder = decoded->byteOrder;
    if (!attributes.isEmpty()) {
        ExifValues values;
        for (const auto &[name, value] : attributes)
            values.insert(name, QVariant(value));
        try {
            // Applied over the decoder's tags and before the dimensions are set, because these
            // attributes still hold the size from before the turn.
            CompatExif::_applyAttributes(turned.exif, values);
        } catch (const std::exception &e) {
            // The decoder's own copy of the tags stays; only the upright orientation must be right.
            Log::line(QStringLiteral("[ImagePreview] attributs EXIF non appliqués: ")
                + QString::fromUtf8(e.what()));
            turned.exif["Exif.Image.Orientation"] = std::uint16_t(1);
        }
    }
    // The read dimensions were those before the turn.
    setPixelDimensions(turned.exif, turned.width, turned.height);
    const QByteArray jpeg = ImageCodec::encode(turned, kTransformQuality);
    if (jpeg.isEmpty())
        throw AppException(QStringLiteral("Encodage JPEG impossible"));
    const QString temporary = path + QStringLiteral(".tmp");
    FileReplace::writeFlushed(temporary, jpeg);
    // Checked before the replacement, so an empty file cannot take the place of the photo.
    if (fileSize(temporary) == 0) {
        QFile::remove(temporary);
        throw AppException(QStringLiteral("Fichier temporaire vide"));
    }
    // One rename over the photo: it names the old or the new picture at every moment.
    FileReplace::replace(temporary, path);
}

QCoro::Task<> ImagePreviewPage::_applyTransform(RotateAction action)
{
    if (m_busy)
        co_return;
    _setBusy(true);
    QPointer<ImagePreviewPage> self(this);
    // Copied because `m_file` may be set to another photo during the waits, and the job must
    // finish on the one it began with.
    const QString path = m_file;
    const QString label = _transformLabel(action);
    QString error;
    try {
        if (!QFileInfo::exists(path))
            throw AppException(QStringLiteral("Fichier introuvable"));
        // Read before the background job starts: the reader is a coroutine and has to be awaited,
        // while the job is a plain function.
        const ExifAttributes attributes = co_await _readExifForUpdate(path);
        auto job = [path, action, attributes] { _rewriteTransformed(path, action, attributes); };
        co_await Background::run(std::move(job));
    } catch (...) {
        error = failureText(std::current_exception());
    }
    if (!self)
        co_return;
    if (error.isEmpty()) {
        // Raised on success alone, so after a failure the view keeps showing the image it already
        // has.
        ++m_imageVersion;
        Q_EMIT imageVersionChanged();
        Ui::instance().showSnackBar(this, label + QStringLiteral(" appliquee."));
    } else {
        Log::line(QStringLiteral("[ImagePreview] ") + label + QStringLiteral(" en échec: ") + error);
        Ui::instance().showSnackBar(this, QStringLiteral("Erreur rotation: ") + error);
    }
    // Lowered after both outcomes; if it were missed on one of them, the page would refuse further
    // work.
    _setBusy(false);
}

// ---- metadata ----------------------------------------------------------------------------------------

QCoro::Task<ExifAttributes> ImagePreviewPage::_readExifAttrs(QString path)
{
    // Unlike `_readExifForUpdate`, this lets errors through for the modal to show, and it reports
    // the orientation as stored.
    CompatExif exif = co_await CompatExif::fromPath(path);
    ExifAttributes attributes;
    const ExifAttributes read = co_await exif.getAttributes();
    co_await exif.close();
    for (const auto &[name, value] : read)
        attributes.insert(name, value);
    co_return attributes;
}

double ImagePreviewPage::parseRational(const QString &value)
{
    const QString text = value.trimmed();
    const qsizetype slash = text.indexOf(u'/');
    // Without a slash the text is read as a plain number, so "12.5" gives 12.5 and unreadable text
    // gives 0.
    if (slash < 0) {
        bool ok = false;
        const double number = text.toDouble(&ok);
        return ok && std::isfinite(number) ? number : 0.0;
    }
    bool okN = false;
    bool okD = false;
    double n = text.left(slash).trimmed().toDouble(&okN);
    double d = text.mid(slash + 1).trimmed().toDouble(&okD);
    // Each side has its own fallback, 0 above and 1 below: "3/2" gives 1.5, "7/x" gives 7 and
    // "x/2" gives 0.
    if (!okN || !std::isfinite(n))
        n = 0;
    if (!okD || !std::isfinite(d))
        d = 1;
    // "0/0" is how EXIF writes an unknown value: no infinite or undefined number from it.
    if (d == 0)
        return 0.0;
    return n / d;
}

double ImagePreviewPage::parseDMS(const QString &value)
{
    // Takes degrees, minutes and seconds, with or without brackets: "[48/1, 30/1, 36/1]" gives 48
    // + 0.5 + 0.01 = 48.51. The result has no hemisphere; the caller sets the sign from the
    // reference tag.
    QString text = value.trimmed();
    if (text.startsWith(u'['))
        text.remove(0, 1);
    if (text.endsWith(u']'))
        text.chop(1);
    const QStringList parts = text.trimmed().split(u',');
    // With fewer than three parts there is no full angle, and 0 is returned; parts after the third
    // are ignored.
    if (parts.size() < 3)
        return 0.0;
    return parseRational(parts[0]) + parseRational(parts[1]) / 60.0 + parseRational(parts[2]) / 3600.0;
}

QUrl ImagePreviewPage::_mapUrl(double latitude, double longitude)
{
    QUrl url(QStringLiteral("https://www.google.com/maps/search/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("api"), QStringLiteral("1"));
    // Written in the shortest form that reads back as the same double. QString::number uses a
    // point for decimals whatever the locale, so the comma can only be the separator between the
    // two values.
    query.addQueryItem(QStringLiteral("query"),
        QString::number(latitude, 'g', QLocale::FloatingPointShortest) + u','
            + QString::number(longitude, 'g', QLocale::FloatingPointShortest));
    url.setQuery(query);
    return url;
}

// Gathers a position from two sources, the UserComment line and the GPS tags, then splits the tags
// into groups for the view. Works from its argument alone and leaves the page's state untouched.
ImagePreviewPage::MetadataModel ImagePreviewPage::_metadataModel(const ExifAttributes &attributes)
{
    MetadataModel model;
    Log::line(QStringLiteral("📋 Métadonnées disponibles: ") + attributes.keys().join(QStringLiteral(", ")));

    // The context line that capture writes into UserComment.
    QString contextText;
    std::optional<QPointF> contextPosition;
    if (const QString *comment = attributes.find(QStringLiteral("UserComment"))) {
        Log::line(QStringLiteral("💬 UserComment trouvé: ") + *comment);
        // Static, so the patterns are compiled once and reused. From "gps_lat=48.5 gps_lon=-2.25
        // gps_alt=35.0m" they give "48.500000°, -2.250000°" and a second line "Altitude: 35.0m".
        static const QRegularExpression latRe(QStringLiteral(R"(gps_lat=([-\d.]+))"));
        static const QRegularExpression lonRe(QStringLiteral(R"(gps_lon=([-\d.]+))"));
        static const QRegularExpression altRe(QStringLiteral(R"(gps_alt=([\d.]+)m)"));
        static const QRegularExpression accRe(QStringLiteral(R"(gps_acc=([\d.]+)m)"));
        const auto lat = latRe.match(*comment);
        const auto lon = lonRe.match(*comment);
        if (lat.hasMatch() && lon.hasMatch()) {
            bool okLat = false;
            bool okLon = false;
            const double latitude = lat.captured(1).toDouble(&okLat);
            const double longitude = lon.captured(1).toDouble(&okLon);
            // The patterns also accept text such as "1.2.3", which is no number. If either value
            // fails, the whole comment position is left out, altitude and precision included.
            if (okLat && okLon) {
                contextText = sixDecimals(latitude) + QStringLiteral("°, ") + sixDecimals(longitude) + u'°';
                if (const auto alt = altRe.match(*comment); alt.hasMatch())
                    contextText += QStringLiteral("\nAltitude: ") + alt.captured(1) + u'm';
                if (const auto acc = accRe.match(*comment); acc.hasMatch())
                    contextText += QStringLiteral("\nPrécision: ±") + acc.captured(1) + u'm';
                // Latitude goes into x and longitude into y. The tag position below and openMap
                // follow the same order; swapping it in one place would send the map elsewhere.
                contextPosition = QPointF(latitude, longitude);
            }
        }
    }

    static const QStringList gpsNames{QStringLiteral("GPSLatitude"), QStringLiteral("GPSLatitudeRef"),
        QStringLiteral("GPSLongitude"), QStringLiteral("GPSLongitudeRef"), QStringLiteral("GPSAltitude"),
        QStringLiteral("GPSAltitudeRef"), QStringLiteral("GPSTimeStamp"), QStringLiteral("GPSDateStamp"),
        QStringLiteral("GPSProcessingMethod")};
    OrderedMap<QString> gps;
    QList<std::pair<QString, QString>> others;
    for (const auto &[name, value] : attributes) {
        // Matches any attribute whose name contains one of these. A GPS tag outside the list, such
        // as a direction, falls among the other tags.
        const bool isGps = std::any_of(gpsNames.begin(), gpsNames.end(),
            [&name](const QString &gpsName) { return name.contains(gpsName); });
        if (isGps) {
            // Stored twice: the map serves the lookups by name below, the model's list is what the
            // view shows.
            gps.insert(name, value);
            model.gpsTags.append({name, value});
        } else {
            others.append({name, value});
        }
    }
    if (!gps.isEmpty())
        Log::line(QStringLiteral("📍 Tags GPS trouvés: ") + gps.keys().join(QStringLiteral(", ")));

    QString tagText;
    std::optional<QPointF> tagPosition;
    const QString *gpsLat = gps.find(QStringLiteral("GPSLatitude"));
    const QString *gpsLon = gps.find(QStringLiteral("GPSLongitude"));
    // Both coordinates are needed. A single one gives no position, though its tag is still listed.
    if (gpsLat && gpsLon) {
        double latitude = parseDMS(*gpsLat);
        // The tag holds an angle without a sign, so 33.5 with "S" becomes -33.5. A missing
        // reference leaves it positive.
        if (gps.value(QStringLiteral("GPSLatitudeRef")).trimmed() == QLatin1String("S"))
            latitude = -latitude;
        double longitude = parseDMS(*gpsLon);
        if (gps.value(QStringLiteral("GPSLongitudeRef")).trimmed() == QLatin1String("W"))
            longitude = -longitude;
        tagPosition = QPointF(latitude, longitude);
        tagText = sixDecimals(latitude) + QStringLiteral("°, ") + sixDecimals(longitude) + u'°';
        // Shown with one decimal: "356/10" gives "35.6m".
        if (const QString *altitude = gps.find(QStringLiteral("GPSAltitude")))
            tagText
                += QStringLiteral("\nAltitude: ") + QString::number(parseRational(*altitude), 'f', 1) + u'm';
        if (const QString *method = gps.find(QStringLiteral("GPSProcessingMethod")))
            tagText += u'\n' + *method;
    }

    // The map takes the comment's position first, while the text below takes the tags' first. With
    // both present, each comes from its own source.
    model.mapPosition = contextPosition ? contextPosition : tagPosition;
    if (model.mapPosition) {
        Log::line((contextPosition ? QStringLiteral("🗺️ Coordonnées pour carte (depuis UserComment): ")
                                   : QStringLiteral("🗺️ Coordonnées pour carte (depuis tags EXIF): "))
            + QString::number(model.mapPosition->x(), 'g', QLocale::FloatingPointShortest)
            + QStringLiteral(", ")
            + QString::number(model.mapPosition->y(), 'g', QLocale::FloatingPointShortest));
    }
    model.positionText = !tagText.isEmpty() ? tagText : contextText;
    // True as well when GPS tags exist without a usable position, in which case the box lists tags
    // with an empty position text.
    model.geoBox = !model.gpsTags.isEmpty() || !contextText.isEmpty();
    model.otherHeading = !others.isEmpty();

    // These two texts get their own places in the view. They are optionals, so a tag that is
    // present but empty differs from one that is missing.
    for (const auto &[name, value] : others) {
        if (name == QLatin1String("UserComment"))
            model.userComment = value;
        else if (name == QLatin1String("ImageDescription"))
            model.imageDescription = value;
        else
            model.otherTags.append({name, value});
    }
    // Compares code units, so capitals come before small letters. The GPS tags are not sorted and
    // keep the order they were read in.
    std::stable_sort(model.otherTags.begin(), model.otherTags.end(), [](const auto &a, const auto &b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });

    QStringList lines;
    // Goes over the full set again, so the copied text holds the GPS tags and the comment too, in
    // the order they were read.
    for (const auto &[name, value] : attributes)
        lines.append(name + QStringLiteral(": ") + value);
    model.copyText = lines.join(u'\n');
    return model;
}

// QML has no optional, so each one becomes a flag and a value. The map position is passed as a
// flag alone, since openMap reads the coordinates from the C++ model.
QVariantMap ImagePreviewPage::MetadataModel::toVariant() const
{
    return {
        {QStringLiteral("geoBox"), geoBox},
        {QStringLiteral("positionText"), positionText},
        {QStringLiteral("gpsTags"), pairList(gpsTags)},
        {QStringLiteral("otherHeading"), otherHeading},
        {QStringLiteral("hasUserComment"), userComment.has_value()},
        {QStringLiteral("userComment"), userComment.value_or(QString())},
        {QStringLiteral("hasImageDescription"), imageDescription.has_value()},
        {QStringLiteral("imageDescription"), imageDescription.value_or(QString())},
        {QStringLiteral("otherTags"), pairList(otherTags)},
        {QStringLiteral("hasMap"), mapPosition.has_value()},
    };
}

QCoro::Task<> ImagePreviewPage::_showMetadataModal()
{
    if (m_busy)
        co_return;
    QPointer<ImagePreviewPage> self(this);
    const int progress = Ui::instance().showProgress(QStringLiteral("Lecture des métadonnées…"));
    ExifAttributes attributes;
    QString error;
    try {
        attributes = co_await _readExifAttrs(m_file);
    } catch (...) {
        error = failureText(std::current_exception());
    }
    // Closed before the page is tested and before any message, so the dialog goes away on success,
    // on failure and when the page is gone.
    Ui::instance().closeProgress(progress);
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        Ui::instance().showSnackBar(this, QStringLiteral("Erreur EXIF: ") + error);
        co_return;
    }
    if (attributes.isEmpty()) {
        // Drops the model of an earlier read, so that openMap and copyMetadata cannot act on data
        // this photo no longer has.
        m_model.reset();
        Q_EMIT metadataEmpty();
        co_return;
    }
    m_model = _metadataModel(attributes);
    // Stored before the signals, so that a view opening on metadataReady finds the new values.
    m_metadata = m_model->toVariant();
    Q_EMIT metadataChanged();
    Q_EMIT metadataReady();
}

void ImagePreviewPage::openMap()
{
    if (!m_model || !m_model->mapPosition)
        return;
    const QUrl url = _mapUrl(m_model->mapPosition->x(), m_model->mapPosition->y());
    UrlLauncher *launcher = AppContext::platform().urlLauncher;
    // A platform may provide no launcher. That and a refused address end in the same message.
    if (!launcher || !launcher->openUrl(url))
        Ui::instance().showSnackBar(this, QStringLiteral("Impossible d'ouvrir Google Maps"));
}

void ImagePreviewPage::copyMetadata()
{
    if (!m_model)
        return;
    AppContext::clipboard().setText(m_model->copyText);
    Ui::instance().showSnackBar(this, QStringLiteral("Métadonnées copiées."));
}

// ---- sharing, opening, closing -----------------------------------------------------------------------

QCoro::Task<> ImagePreviewPage::_shareThisPhoto()
{
    if (m_busy)
        co_return;
    QPointer<ImagePreviewPage> self(this);
    const QString path = m_file;
    QString error;
    try {
        const QFileInfo info(path);
        if (!info.exists())
            throw AppException(QStringLiteral("Fichier introuvable"));
        if (info.size() == 0)
            throw AppException(QStringLiteral("Fichier vide"));
        // QPromise can be moved but not copied. Shared ownership lets the callback be copied and
        // keeps the promise alive until the sheet answers.
        auto promise = std::make_shared<QPromise<ShareSheet::Result>>();
        // Started before the sheet is called, because the callback may come at once. The future
        // holds the result until it is awaited below.
        promise->start();
        AppContext::shareSheet().shareFiles(
            {path}, QStringLiteral("Photo"), QString(), [promise](ShareSheet::Result result) {
                promise->addResult(result);
                promise->finish();
            });
        QFuture<ShareSheet::Result> future = promise->future();
        const ShareSheet::Result result = co_await future;
        // Any other status, such as a sheet the user dismissed, counts as no error and shows
        // nothing.
        if (result.status == ShareSheet::Result::Status::failed)
            throw AppException(result.errorMessage);
    } catch (...) {
        error = failureText(std::current_exception());
    }
    if (self && !error.isEmpty())
        Ui::instance().showSnackBar(this, QStringLiteral("Erreur partage: ") + error);
}

void ImagePreviewPage::_applyOrientationPreference()
{
    // A desktop window does not turn; the reading is kept for the platforms that do.
    m_portraitOnly = GalleryCommon::orientationLocked();
}

void ImagePreviewPage::close()
{
    // The empty result tells the opener that no copy was saved on this way out, in contrast to the
    // true sent by `_saveNow`.
    Ui::instance().closeWithResult(m_route, QVariant());
}
