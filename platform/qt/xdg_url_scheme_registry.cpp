/*
 * Registers a program as the user's handler for a URL scheme by writing two text files.
 * registerScheme() first writes a desktop entry whose command line is escaped by execArgument(),
 * then rewrites mimeapps.list through withDefaultHandler() so that it names that entry. The text
 * helpers work on strings without touching the disk, and each step that fails ends the
 * registration with its message.
 */
#include "platform/qt/xdg_url_scheme_registry.h"

#include "platform/atomic_write.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// `error` must not be null; it is set on failure and left alone on success.
bool writeWhole(const QString &path, const QString &text, QString *error)
{
    if (const auto failure = AtomicWrite::replaceContent(path, text.toUtf8())) {
        *error = QStringLiteral("écriture impossible de ") + path + QStringLiteral(": ") + *failure;
        return false;
    }
    return true;
}

// Sets key=value in [group] of an INI-like text, keeping every other line as it was.
QStringList setKey(QStringList lines, const QString &group, const QString &key, const QString &value)
{
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    const QString entry = key + QLatin1Char('=') + value;
    // Stays -1 when the group is missing; it is then added at the end, after a blank line if the
    // text does not already end with one.
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).trimmed() == header) {
            start = i;
            break;
        }
    }
    if (start < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QString());
        lines.append(header);
        lines.append(entry);
        return lines;
    }
    // One past the group's last line: the next line starting with "[" or the end of the text.
    qsizetype end = start + 1;
    while (end < lines.size() && !lines.at(end).trimmed().startsWith(QLatin1Char('[')))
        ++end;
    for (qsizetype i = start + 1; i < end; ++i) {
        const QString line = lines.at(i).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The first match has its whole value replaced. A commented line such as "#key=x" yields
        // the name "#key" and so does not match.
        if (eq > 0 && line.left(eq).trimmed() == key) {
            lines[i] = entry;
            return lines;
        }
    }
    // After the group's last non-blank line.
    qsizetype at = end;
    while (at > start + 1 && lines.at(at - 1).trimmed().isEmpty())
        --at;
    lines.insert(at, entry);
    return lines;
}

} // namespace

QString XdgUrlSchemeRegistry::desktopFileName(const QString &scheme)
{
    return QStringLiteral("photos_zentova-") + scheme + QStringLiteral(".desktop");
}

// Works in layers that a reader undoes in reverse: quoting, then doubling of %, then string
// escapes. "/opt/my app" only gains quotes, while a$b becomes "a\\$b": quoting adds one backslash
// and the last pass doubles it.
QString XdgUrlSchemeRegistry::execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument needs quotes too, or it would vanish from the command line.
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString quoted;
    if (needsQuotes) {
        // Inside double quotes, ", `, $ and \ take a backslash.
        quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    } else {
        quoted = argument;
    }
    // A literal % is written %%; then the escapes of the string type apply to the whole value.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    QString escaped;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

QString XdgUrlSchemeRegistry::withDefaultHandler(
    const QString &mimeapps, const QString &mimeType, const QString &handler)
{
    QStringList lines = mimeapps.split(QLatin1Char('\n'));
    // A final newline makes split() give an empty last item; without dropping it, each rewrite
    // would add a blank line. Empty content becomes an empty list here.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    lines = setKey(lines, QStringLiteral("Default Applications"), mimeType, handler + QLatin1Char(';'));
    lines = setKey(lines, QStringLiteral("Added Associations"), mimeType, handler + QLatin1Char(';'));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The desktop entry is written first, so mimeapps.list does not name a file that is not there yet.
QString XdgUrlSchemeRegistry::registerScheme(const QString &scheme, const QString &executablePath)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (dataHome.isEmpty() || configHome.isEmpty())
        return QStringLiteral("dossiers de l'utilisateur introuvables");
    const QString applications = dataHome + QStringLiteral("/applications");
    if (!QDir().mkpath(applications) || !QDir().mkpath(configHome))
        return QStringLiteral("impossible de créer ") + applications;

    const QString mimeType = QStringLiteral("x-scheme-handler/") + scheme;
    // The three values go in through a single arg() call, which does not look for markers inside
    // inserted text: a path containing "%1" or "%3" stays intact. "%u" is no arg() marker and
    // remains for the desktop to replace with the URL.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Photos Pexaro\n"
                                         "Comment=URL:%1 Protocol\n"
                                         "Exec=%2 %u\n"
                                         "NoDisplay=true\n"
                                         "Terminal=false\n"
                                         "MimeType=%3;\n")
                              .arg(scheme, execArgument(executablePath), mimeType);
    // mimeapps.list refers to the entry by this file name, so both writes must use the same one.
    const QString fileName = desktopFileName(scheme);
    QString error;
    if (!writeWhole(applications + QLatin1Char('/') + fileName, entry, &error))
        return error;

    const QString mimeappsPath = configHome + QStringLiteral("/mimeapps.list");
    QString current;
    QFile existing(mimeappsPath);
    // A missing file counts as empty and is created below. One that exists but cannot be opened
    // stops the registration, since writing would lose the user's other associations.
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return mimeappsPath + QStringLiteral(": ") + existing.errorString();
        current = QString::fromUtf8(existing.readAll());
    }
    if (!writeWhole(mimeappsPath, withDefaultHandler(current, mimeType, fileName), &error))
        return error;
    return QString();
}
