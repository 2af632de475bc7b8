#pragma once

#include "app/utils/ordered_map.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <exiv2/exif.hpp>

// Tag name → value text, in the order the tags were met.
using ExifAttributes = OrderedMap<QString>;
// Tag name → value to write: text, an integer, or a byte list.
using ExifValues = OrderedMap<QVariant>;

// A plain "attribute" view of one JPEG photo's EXIF tags: reads every tag of IFD0, EXIF and GPS as text;
// collects writes and applies them in one rewrite of the photo (re-encoded at quality 95) on close().
// The decoding and encoding run on the background worker.
class CompatExif {
public:
    explicit CompatExif(QString path = {});

    // Never fails and does not touch the file.
    static QCoro::Task<CompatExif> fromPath(QString path);

    // The file's tags now (not the pending writes); an empty or partial map when it cannot be read.
    QCoro::Task<ExifAttributes> getAttributes() const;
    // Queues the entries; a name already pending gets the new value and keeps its place.
    void writeAttributes(const ExifValues &attributes);
    // Applies the pending writes, if any, and clears them. Stops quietly on a missing, empty or undecodable
    // file and answers false then: the file was left as it was although writes were pending. Errors of the
    // file system and of the codec are thrown.
    QCoro::Task<bool> close();

    const QString &path() const { return m_path; }
    const ExifValues &pending() const { return m_pending; }

    static ExifAttributes _readWithImage(const QString &path);
    // The reading of a file's content (for _readWithImage and the fuzzer).
    static ExifAttributes _readBytes(const QByteArray &bytes);
    static QString _decodeUserComment(const QByteArray &bytes);
    // False when it stopped quietly without writing.
    static bool _flushWithImage(const QString &path, const ExifValues &attributes);
    // The picture re-encoded at quality 95 with the attributes applied; empty when it does not decode.
    static QByteArray _rewriteBytes(const QByteArray &bytes, const ExifValues &attributes);
    // The attributes stored into an EXIF model, in order, each routed to its directory and converted per its
    // tag's type (what a rewrite does before encoding); a GPS directory gets its version.
    static void _applyAttributes(Exiv2::ExifData &exif, const ExifValues &attributes);
    // The tags every JPEG's EXIF must hold (resolution, versions, colour space, pixel dimensions), added
    // where the camera wrote none (a webcam writes no EXIF at all); the pixel dimensions set to width ×
    // height whatever they said.
    static void _completeStandardTags(Exiv2::ExifData &exif, int width, int height);

private:
    QString m_path;
    ExifValues m_pending;
};
