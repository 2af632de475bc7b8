/*
 * Creates the home, XDG and Documents folders under the temporary root and points the environment
 * at them, replacing inherited values. Code that read these variables earlier keeps the old paths.
 */
#include "tests/support/isolated_home.h"

#include <QDir>

#include <cstdlib>

IsolatedHome::IsolatedHome()
{
    const QString root = m_dir.path();
    const auto set = [&](const char *name, const QString &sub) {
        const QString path = root + sub;
        QDir().mkpath(path);
        ::setenv(name, QFile::encodeName(path).constData(), 1);
    };
    set("HOME", QString());
    set("XDG_CONFIG_HOME", QStringLiteral("/.config"));
    set("XDG_DATA_HOME", QStringLiteral("/.local/share"));
    set("XDG_CACHE_HOME", QStringLiteral("/.cache"));
    set("XDG_STATE_HOME", QStringLiteral("/.local/state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("/run"));
    // QStandardPaths expects a runtime folder that only its owner can access, mode 0700.
    QFile::setPermissions(
        root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(documents());
    ::setenv("XDG_DOCUMENTS_DIR", QFile::encodeName(documents()).constData(), 1);
}
