/*
 * Opens the file chooser portal for several JPEG files and turns the URIs it returns into local
 * paths. PortalRequest carries the call and later runs the handler, which builds the Result and
 * calls done for each kind of outcome.
 */
#include "platform/qt/portal_picture_picker.h"

#include "platform/qt/diagnostic_line.h"
#include "platform/qt/portal_request.h"

#include <QUrl>

void PortalPicturePicker::pickImages(Callback done)
{
    PortalFileFilter jpeg;
    jpeg.name = QStringLiteral("Photos JPEG");
    // Portal globs can be case-sensitive, so both spellings are listed; a name such as a.Jpg is
    // left to the MIME rule.
    for (const char *glob : {"*.jpg", "*.jpeg", "*.JPG", "*.JPEG"})
        jpeg.rules.append({0, QString::fromLatin1(glob)});
    jpeg.rules.append({1, QStringLiteral("image/jpeg")});
    PortalRequest::registerTypes();
    const QVariantMap options{{QStringLiteral("multiple"), true}, {QStringLiteral("modal"), true},
        {QStringLiteral("filters"), QVariant::fromValue(QList<PortalFileFilter>{jpeg})},
        {QStringLiteral("current_filter"), QVariant::fromValue(jpeg)}};
    PortalRequest::start(QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"),
        {QString(), QStringLiteral("Choisir des photos")}, options,
        [done = std::move(done)](PortalRequest::Outcome outcome) {
            // After a cancel the error message is left unset, which tells it apart from a failure.
            Result result;
            if (outcome.kind == PortalRequest::Outcome::Kind::failed) {
                result.errorMessage = QStringLiteral("Sélecteur de photos indisponible: %1").arg(outcome.errorMessage);
                DiagnosticLine::write(QStringLiteral("⚠️ ") + result.errorMessage);
            }
            // Only local files can be read later; the document portal's paths are local too.
            for (const QString &uri : outcome.results.value(QStringLiteral("uris")).toStringList()) {
                const QUrl url(uri);
                if (url.isLocalFile())
                    result.paths.append(url.toLocalFile());
            }
            done(result);
        });
}
