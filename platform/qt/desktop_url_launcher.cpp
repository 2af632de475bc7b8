/*
 * Hands the URL to QDesktopServices and returns its success flag unchanged.
 */
#include "platform/qt/desktop_url_launcher.h"

#include <QDesktopServices>

bool DesktopUrlLauncher::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
