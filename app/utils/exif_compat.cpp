/*
 * Reads a picture's EXIF tags as a map from tag name to text, and writes named values back into
 * the file. Reading takes the tags from the file's bytes and runs them through harvest(), once per
 * directory. Writing is done in two steps: values are queued in memory, and close() decodes the
 * picture, applies them, encodes it again and swaps the file. File work runs on a pool thread
 * through Background::run(). Reading hides failures behind an empty or partial map, whereas
 * writing reports them as false or as an exception.
 */
#include "app/utils/exif_compat.h"

#include "app/utils/app_exception.h"
#include "app/utils/background.h"
#include "app/utils/file_replace.h"
#include "app/utils/image_codec.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <exiv2/tags.hpp>
#include <exiv2/value.hpp>

#include <algorithm>
#include <limits>

namespace {

// Names written to the EXIF directory; any other name that does not begin with "GPS" goes to IFD0.
const QStringList kExifRouted = {
    QStringLiteral("DateTimeOriginal"),
    QStringLiteral("DateTimeDigitized"),
    QStringLiteral("UserComment"),
    QStringLiteral("ExposureTime"),
    QStringLiteral("FNumber"),
    QStringLiteral("ISOSpeedRatings"),
    QStringLiteral("ShutterSpeedValue"),
    QStringLiteral("ApertureValue"),
    QStringLiteral("FocalLength"),
    QStringLiteral("LensModel"),
};

// Exiv2's group names for IFD0, the EXIF directory and the GPS directory.
const std::string kIfd0 = "Image";
const std::string kExif = "Photo";
const std::string kGps = "GPSInfo";

struct TagDef {
    std::uint16_t number;
    Exiv2::TypeId type;
};

// The standard tag tables: "image tags" are those of IFD0 and of the EXIF directory.
struct TagTables {
    // The name maps serve reading, from number to name, and the TagDef maps serve writing, from
    // name to number and standard type.
    QHash<int, QString> imageNames;
    QHash<int, QString> gpsNames;
    QHash<QString, TagDef> imageByName;
    QHash<QString, TagDef> gpsByName;
    // Names that only the EXIF directory's table knows (ColorSpace, PixelXDimension...).
    QSet<QString> exifOnly;

    TagTables()
    {
        const auto add = [](const char *group, QHash<int, QString> &names, QHash<QString, TagDef> &byName) {
            // A table ends at the entry numbered 0xffff.
            for (const Exiv2::TagInfo *t = Exiv2::ExifTags::tagList(group); t && t->tag_ != 0xffff; ++t) {
                const QString name = QString::fromLatin1(t->name_);
                // The first entry for a number or name wins. IFD0 is added before the EXIF
                // directory, so its definition stands where both tables have one.
                if (!names.contains(t->tag_))
                    names.insert(t->tag_, name);
                if (!byName.contains(name))
                    byName.insert(name, TagDef{t->tag_, t->typeId_});
            }
        };
        add(kIfd0.c_str(), imageNames, imageByName);
        add(kExif.c_str(), imageNames, imageByName);
        add(kGps.c_str(), gpsNames, gpsByName);
        QSet<QString> ifd0;
        for (const Exiv2::TagInfo *t = Exiv2::ExifTags::tagList(kIfd0.c_str()); t && t->tag_ != 0xffff; ++t)
            ifd0.insert(QString::fromLatin1(t->name_));
        for (const Exiv2::TagInfo *t = Exiv2::ExifTags::tagList(kExif.c_str()); t && t->tag_ != 0xffff; ++t)
            if (!ifd0.contains(QString::fromLatin1(t->name_)))
                exifOnly.insert(QString::fromLatin1(t->name_));
    }
};

// Built on the first call and shared from then on. C++ makes this initialisation thread-safe,
// which matters because reads and writes run on pool threads.
const TagTables &tables()
{
    static const TagTables instance;
    return instance;
}

// A single value stands bare and several are bracketed: one item gives "8", three give "[8, 8,
// 8]". No item at all gives "[]".
QString listForm(const QStringList &items)
{
    if (items.size() == 1)
        return items.first();
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QByteArray rawBytes(const Exiv2::Exifdatum &datum)
{
    // CommentValue::copy converts UNICODE comments; the stored bytes are wanted as they are.
    if (const auto *text = dynamic_cast<const Exiv2::StringValueBase *>(&datum.value()))
        return QByteArray(text->value_.data(), qsizetype(text->value_.size()));
    QByteArray bytes(qsizetype(datum.size()), '\0');
    if (!bytes.isEmpty())
        datum.copy(reinterpret_cast<Exiv2::byte *>(bytes.data()), Exiv2::littleEndian);
    return bytes;
}

// Tries strict UTF-8 first and falls back to Latin-1, in which every byte is a character. A lone
// byte 0xE9 is invalid UTF-8 and so becomes "é".
QString decodeText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// Gives a tag's value as text according to its stored type, not the type the standard tables name.
// Fractions are not reduced: 10/2500 stays "10/2500".
QString textForm(const Exiv2::Exifdatum &datum)
{
    const long count = long(datum.count());
    QStringList items;
    switch (datum.typeId()) {
    case Exiv2::asciiString: {
        QByteArray bytes = rawBytes(datum);
        // The text ends at the first NUL, so the stored bytes "N\0" give "N" and padding after the
        // terminator is dropped.
        const qsizetype end = bytes.indexOf('\0');
        return decodeText(end < 0 ? bytes : bytes.left(end));
    }
    case Exiv2::undefined:
        return QStringLiteral("<data>");
    case Exiv2::signedByte:
        // Going through the unsigned byte restores the sign: the byte 0xFF gives -1, whether it is
        // reported as 255 or as -1.
        for (long i = 0; i < count; ++i)
            items << QString::number(std::int8_t(std::uint8_t(datum.toLong(i))));
        break;
    case Exiv2::unsignedRational:
        // Read from the value itself because toRational() returns signed numbers: a numerator
        // above 2147483647 would come out negative.
        if (const auto *v = dynamic_cast<const Exiv2::URationalValue *>(&datum.value())) {
            for (const auto &r : v->value_)
                items << QStringLiteral("%1/%2").arg(r.first).arg(r.second);
            break;
        }
        [[fallthrough]];
    case Exiv2::signedRational:
        for (long i = 0; i < count; ++i) {
            const auto r = datum.toRational(i);
            items << QStringLiteral("%1/%2").arg(r.first).arg(r.second);
        }
        break;
    case Exiv2::tiffFloat:
        for (long i = 0; i < count; ++i)
            items << QString::number(double(datum.toFloat(i)), 'g', 7);
        break;
    case Exiv2::tiffDouble:
        // Also read directly, since toFloat() would cut a double down to single precision before
        // its 15 digits are printed.
        if (const auto *v = dynamic_cast<const Exiv2::DoubleValue *>(&datum.value())) {
            for (const double d : v->value_)
                items << QString::number(d, 'g', 15);
            break;
        }
        for (long i = 0; i < count; ++i)
            items << QString::number(double(datum.toFloat(i)), 'g', 15);
        break;
    default: // BYTE, SHORT, LONG, SSHORT, SLONG (and IFD offsets)
        for (long i = 0; i < count; ++i)
            items << QString::number(datum.toLong(i));
        break;
    }
    return listForm(items);
}

// Adds the tags of one directory to the map. The group test is needed because exif holds the
// entries of all directories in one list.
void harvest(const Exiv2::ExifData &exif, const std::string &group, ExifAttributes &map)
{
    const TagTables &t = tables();
    for (const Exiv2::Exifdatum &datum : exif) {
        const int number = datum.tag();
        // Exiv2 lists the offsets of the EXIF, GPS and interoperability directories as tags of their own.
        if (datum.groupName() != group || number == 0x8769 || number == 0x8825 || number == 0xa005)
            continue;
        QString name = t.imageNames.value(number);
        if (name.isEmpty())
            name = t.gpsNames.value(number);
        // A number that neither table knows keeps its hexadecimal form as its name, in lower case
        // and without padding, for example "0xbeef".
        if (name.isEmpty())
            name = QStringLiteral("0x") + QString::number(number, 16);
        // A comment of type undefined starts with an 8-byte character code that has to be
        // interpreted. textForm() would give "<data>" for it.
        if (name == QLatin1String("UserComment") && datum.typeId() == Exiv2::undefined)
            map.insert(name, CompatExif::_decodeUserComment(rawBytes(datum)));
        else
            map.insert(name, textForm(datum));
    }
}

bool isInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Text form of a value to be written. Lists are bracketed even with one item, unlike in
// listForm(), and nested lists are handled by recursion.
QString textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray) { // a byte list
        QStringList items;
        // char may be signed, so the cast makes the byte 0xFF print as 255 and not as -1.
        for (const char b : value.toByteArray())
            items << QString::number(std::uint8_t(b));
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList items;
        for (const QVariant &item : value.toList())
            items << textOf(item);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// Removes every entry with this number in the group before adding the new one, because add()
// appends without looking for duplicates. Exiv2 stores a clone of the value, so callers may pass a
// temporary.
void replaceEntry(
    Exiv2::ExifData &exif, const std::string &group, std::uint16_t number, const Exiv2::Value &value)
{
    for (auto it = exif.begin(); it != exif.end();) {
        // erase() returns the entry after the removed one, so the iterator is advanced by hand
        // only when nothing was erased.
        if (it->tag() == number && it->groupName() == group)
            it = exif.erase(it);
        else
            ++it;
    }
    exif.add(Exiv2::ExifKey(number, group), &value);
}

// Stores one named value in a directory, converted per the tag's standard type; skips what does not fit.
void _applyTag(Exiv2::ExifData &exif, const std::string &group, const QString &name, const QVariant &value)
{
    const TagTables &t = tables();
    const auto &byName = group == kGps ? t.gpsByName : t.imageByName;
    // A name missing from the directory's table has no number or type to write with, so it is
    // skipped without an error.
    const auto found = byName.constFind(name);
    if (found == byName.constEnd())
        return;
    const TagDef tag = found.value();

    if (name == QLatin1String("UserComment")) {
        // The length is given explicitly because the character code contains NULs: without it the
        // array would stop after the five letters, and the text would begin inside the 8-byte
        // prefix.
        QByteArray bytes("ASCII\0\0\0", 8);
        bytes += textOf(value).toUtf8();
        Exiv2::DataValue data(Exiv2::undefined);
        data.read(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        replaceEntry(exif, group, tag.number, data);
        return;
    }
    if (tag.type == Exiv2::unsignedShort || tag.type == Exiv2::unsignedLong) {
        bool ok = true;
        // ok stays true for real integers and is set by the parser for text. "70000" is dropped
        // for a SHORT tag, whose limit is 65535, but stored for a LONG one; "true" is dropped for
        // both.
        const qint64 number
            = isInteger(value) ? value.toLongLong() : textOf(value).trimmed().toLongLong(&ok, 10);
        const qint64 max = tag.type == Exiv2::unsignedShort ? 0xFFFF : 0xFFFFFFFFLL;
        // Out of the type's range counts as not a number: a silently truncated value would be wrong.
        if (!ok || number < 0 || number > max)
            return;
        if (tag.type == Exiv2::unsignedShort)
            replaceEntry(exif, group, tag.number, Exiv2::UShortValue(std::uint16_t(number)));
        else
            replaceEntry(exif, group, tag.number, Exiv2::ULongValue(std::uint32_t(number)));
        return;
    }
    // Tags of the remaining types, rationals among them, leave the directory as it is.
    if (tag.type == Exiv2::asciiString) {
        // An ASCII value's count includes its terminating NUL ("N" is 2 bytes). AsciiValue's constructor
        // does not add it, read() does.
        Exiv2::AsciiValue text;
        text.read(textOf(value).toStdString() + '\0');
        replaceEntry(exif, group, tag.number, text);
    }
}

// A GPS directory must hold its version: one created for the reference tags gets 2.3.0.0.
void addGpsVersionIfMissing(Exiv2::ExifData &exif)
{
    // Two things are learned in one pass: finding the version ends the function at once, while any
    // other GPS tag only shows that the directory exists. Without a GPS tag nothing is added, so
    // no empty directory appears.
    bool hasGps = false;
    for (const Exiv2::Exifdatum &datum : exif) {
        if (datum.groupName() != kGps)
            continue;
        if (datum.tag() == 0x0000)
            return;
        hasGps = true;
    }
    if (!hasGps)
        return;
    Exiv2::DataValue version(Exiv2::unsignedByte);
    // read() parses decimal numbers separated by spaces, here four bytes.
    version.read("2 3 0 0");
    exif.add(Exiv2::ExifKey(0x0000, kGps), &version);
}

// Returns the whole content or throws. _flushWithImage() builds the new photo from these bytes, so
// a partial read must not pass for a complete one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Lecture impossible: %1 (%2)").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // QFile::readAll() has no error result of its own, so a failure midway shows only in error().
    if (file.error() != QFileDevice::NoError)
        throw AppException(QStringLiteral("Lecture impossible: %1 (%2)").arg(path, file.errorString()));
    return bytes;
}

} // namespace

CompatExif::CompatExif(QString path)
    : m_path(std::move(path))
{
}

// Only stores the path. The file is not opened here, so a missing one is noticed by the later
// calls.
QCoro::Task<CompatExif> CompatExif::fromPath(QString path)
{
    co_return CompatExif(std::move(path));
}

// Reads what is on disk: values still queued by writeAttributes() do not show until close() has
// written them.
QCoro::Task<ExifAttributes> CompatExif::getAttributes() const
{
    // The job reads the frame's own copy by reference: GCC 12 would release a captured copy twice.
    const QString path = m_path;
    auto job = [&] { return _readWithImage(path); };
    auto attributes = co_await Background::run(std::move(job));
    co_return attributes;
}

// Only queues the values. Nothing reaches the file until close() is called.
void CompatExif::writeAttributes(const ExifValues &attributes)
{
    for (const auto &[name, value] : attributes)
        m_pending.insert(name, value);
}

QCoro::Task<bool> CompatExif::close()
{
    // With nothing queued the file is not touched, which spares it a needless decode and encode.
    if (m_pending.isEmpty())
        co_return true;
    const ExifValues pending = m_pending;
    // Cleared before the wait, so values queued while the write runs are kept for the next
    // close(). It also means that values of a failed write are not tried again.
    m_pending.clear();
    const QString path = m_path;
    auto job = [&] { return _flushWithImage(path, pending); };
    const bool written = co_await Background::run(std::move(job));
    co_return written;
}

// A missing or unreadable file gives an empty map, so callers cannot tell it from a picture
// without tags.
ExifAttributes CompatExif::_readWithImage(const QString &path)
{
    try {
        if (!QFileInfo::exists(path))
            return {};
        return _readBytes(readAll(path));
    } catch (...) {
        return {};
    }
}

ExifAttributes CompatExif::_readBytes(const QByteArray &bytes)
{
    // Declared outside the try block, so tags gathered before a failure are still returned.
    ExifAttributes map;
    try {
        if (bytes.isEmpty())
            return map;
        // The pixels are not decoded: the headers tell whether this is a picture, the APP1 segment its tags.
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order;
        // The byte order is filled in because readExif() asks for it; the text forms do not use
        // it.
        if (!ImageCodec::readExif(bytes, exif, order))
            return map;
        harvest(exif, kIfd0, map);
        harvest(exif, kExif, map);
        harvest(exif, kGps, map);
    } catch (...) {
    }
    return map;
}

// Removes the 8-byte character code, if there is one, and returns the rest as trimmed text.
// "ASCII\0\0\0Bonjour" gives "Bonjour", and "Vue du toit", which has no code, stays whole. Fewer
// than 8 bytes cannot hold a code and are taken as text.
QString CompatExif::_decodeUserComment(const QByteArray &bytes)
{
    QByteArray rest = bytes;
    if (bytes.size() >= 8) {
        QByteArray printable;
        // Dropping the padding NULs leaves just the letters of the code to compare.
        for (const char c : bytes.left(8))
            if (c >= 32 && c <= 126)
                printable += c;
        const QString head = QString::fromLatin1(printable).trimmed().toUpper();
        if (head.startsWith(QLatin1String("ASCII")) || head.startsWith(QLatin1String("UNICODE"))
            || head.startsWith(QLatin1String("JIS")) || bytes.at(0) == 'A')
            rest = bytes.mid(8);
    }
    QString text = QString::fromUtf8(rest); // malformed sequences become U+FFFD
    // Clears the NULs of an all-zero character code, which is not cut off above, and those between
    // the letters of simple two-byte text: "A\0b\0" becomes "Ab".
    text.remove(QChar(0));
    return text.trimmed();
}

// Each check that returns false comes before the first write, so the photo is then still as it
// was. Read errors leave as exceptions and reach whoever awaits close().
bool CompatExif::_flushWithImage(const QString &path, const ExifValues &attributes)
{
    if (!QFileInfo::exists(path))
        return false;
    const QByteArray bytes = readAll(path);
    if (bytes.isEmpty())
        return false;
    const QByteArray encoded = _rewriteBytes(bytes, attributes);
    if (encoded.isEmpty())
        return false;
    // The temporary file lies beside the photo, so the rename stays within one directory.
    const QString temporary = path + QStringLiteral(".exiftmp");
    FileReplace::writeFlushed(temporary, encoded);
    // One atomic rename instead of delete-then-rename: a crash in between can no longer lose the photo.
    FileReplace::replace(temporary, path);
    return true;
}

// Rebuilds the whole picture, pixels included, instead of patching the tags in place. An empty
// result means that the bytes could not be decoded, or that encoding gave nothing.
QByteArray CompatExif::_rewriteBytes(const QByteArray &bytes, const ExifValues &attributes)
{
    auto picture = ImageCodec::decode(bytes);
    if (!picture)
        return {};
    _applyAttributes(picture->exif, attributes);
    return ImageCodec::encode(*picture, 95);
}

// Chooses a directory for each name: "GPSLatitudeRef" goes to GPS, "DateTimeOriginal" to EXIF by
// the fixed list, "ColorSpace" to EXIF by the tables, and "Make" to IFD0. The GPS prefix is tested
// first.
void CompatExif::_applyAttributes(Exiv2::ExifData &exif, const ExifValues &attributes)
{
    for (const auto &[rawName, value] : attributes) {
        const QString name = rawName.trimmed();
        if (name.isEmpty())
            continue;
        // A name that IFD0 does not know belongs to the EXIF directory: written into IFD0 it would be a
        // second, misplaced copy of a camera's tag (ColorSpace, PixelXDimension...).
        const std::string &group = name.startsWith(QLatin1String("GPS"))                  ? kGps
            : kExifRouted.contains(name) || tables().exifOnly.contains(name) ? kExif
                                                                                         : kIfd0;
        _applyTag(exif, group, name, value);
    }
    // Runs after the loop, because the loop may just have created the GPS directory.
    addGpsVersionIfMissing(exif);
}

// Fills in standard tags that the directories lack and sets the pixel dimensions from the
// arguments. Tags already present keep their value, so a camera's own resolution of 300/1 is not
// reset to 72/1.
void CompatExif::_completeStandardTags(Exiv2::ExifData &exif, int width, int height)
{
    const auto has = [&exif](const std::string &group, std::uint16_t number) {
        for (const Exiv2::Exifdatum &datum : exif)
            if (datum.tag() == number && datum.groupName() == group)
                return true;
        return false;
    };
    const auto addIfMissing = [&](const std::string &group, std::uint16_t number, Exiv2::TypeId type,
                                  const char *text) {
        if (has(group, number))
            return;
        // The type decides how read() parses the text: "72/1" as a fraction, "48 50 51 50" as four
        // byte values, which are the character codes of 0, 2, 3 and 2.
        auto value = Exiv2::Value::create(type);
        value->read(text);
        exif.add(Exiv2::ExifKey(number, group), value.get());
    };
    addIfMissing(kIfd0, 0x011a, Exiv2::unsignedRational, "72/1"); // XResolution
    addIfMissing(kIfd0, 0x011b, Exiv2::unsignedRational, "72/1"); // YResolution
    addIfMissing(kIfd0, 0x0128, Exiv2::unsignedShort, "2"); // ResolutionUnit: inches
    addIfMissing(kIfd0, 0x0213, Exiv2::unsignedShort, "1"); // YCbCrPositioning: centred
    addIfMissing(kExif, 0x9000, Exiv2::undefined, "48 50 51 50"); // ExifVersion "0232"
    addIfMissing(kExif, 0x9101, Exiv2::undefined, "1 2 3 0"); // ComponentsConfiguration: Y Cb Cr
    addIfMissing(kExif, 0xa000, Exiv2::undefined, "48 49 48 48"); // FlashpixVersion "0100"
    addIfMissing(kExif, 0xa001, Exiv2::unsignedShort, "1"); // ColorSpace: sRGB
    // The pixel dimensions always tell the truth about the pixels written.
    replaceEntry(exif, kExif, 0xa002, Exiv2::ULongValue(std::uint32_t(std::max(width, 0))));
    // A negative size is stored as 0; cast directly to unsigned, -1 would become 4294967295.
    replaceEntry(exif, kExif, 0xa003, Exiv2::ULongValue(std::uint32_t(std::max(height, 0))));
}
