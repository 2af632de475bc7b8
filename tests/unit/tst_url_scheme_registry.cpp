// Registration of the sign-in URL scheme for the current user: desktop entry, mimeapps.list, and what
// xdg-open makes of them.

#include "platform/incoming_links.h"
#include "platform/qt/xdg_url_scheme_registry.h"
#include "tests/support/isolated_home.h"
#include "tests/support/tmpfs_mount.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads one Exec argument back as the freedesktop.org desktop entry rules say a launcher must: first the
// escapes of the string type, then the quoting of the argument, then %% as %.
QString readBack(const QString &written)
{
    // Undoes the escapes of the string type. A backslash takes the next character with it, so four
    // backslashes become two here; a character other than s, n, t and r stands for itself. A
    // backslash at the very end has nothing to escape and is kept.
    QString value;
    for (qsizetype i = 0; i < written.size(); ++i) {
        if (written.at(i) == QLatin1Char('\\') && i + 1 < written.size()) {
            const QChar next = written.at(++i);
            value += next == QLatin1Char('s') ? QStringLiteral(" ")
                : next == QLatin1Char('n')    ? QStringLiteral("\n")
                : next == QLatin1Char('t')    ? QStringLiteral("\t")
                : next == QLatin1Char('r')    ? QStringLiteral("\r")
                                              : QString(next);
        } else {
            value += written.at(i);
        }
    }
    QString argument;
    // An argument that opens with a double quote must also end in one. The size check catches a
    // lone quote, which would count as both ends.
    if (value.startsWith(QLatin1Char('"'))) {
        if (!value.endsWith(QLatin1Char('"')) || value.size() < 2)
            return QStringLiteral("<unterminated>");
        // Runs between the outer quotes. A backslash may stand only before a double quote,
        // backquote, dollar or backslash, and the first three may not appear without one. A breach
        // returns a marker text that differs from the path, so the failed comparison shows which
        // rule was broken.
        for (qsizetype i = 1; i < value.size() - 1; ++i) {
            QChar c = value.at(i);
            if (c == QLatin1Char('\\')) {
                c = value.at(++i);
                if (QStringLiteral("\"`$\\").indexOf(c) < 0)
                    return QStringLiteral("<bad escape>");
            } else if (QStringLiteral("\"`$").indexOf(c) >= 0) {
                return QStringLiteral("<unescaped>");
            }
            argument += c;
        }
    } else {
        // Without quotes, none of the characters that the desktop entry rules reserve may appear;
        // a blank here would split the path into two arguments.
        for (const QChar c : value)
            if (QStringLiteral(" \t\n\"'\\><~|&;$*?#()`").indexOf(c) >= 0)
                return QStringLiteral("<needs quotes>");
        argument = value;
    }
    // Comes last, for both forms, because the doubled percent sign is no part of the quoting:
    // 100%% becomes 100%.
    return argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

} // namespace

class TestUrlSchemeRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void execArgument_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain path stays bare") << "/opt/zentova/photos_zentova"
                                               << "/opt/zentova/photos_zentova";
        QTest::newRow("blank") << "/home/a b/photos_zentova"
                               << "\"/home/a b/photos_zentova\"";
        // Two layers of escaping lie on top of each other: the quote needs one backslash for the
        // quoting, and that backslash is doubled for the string type. The file therefore holds two
        // backslashes before each inner quote; the first pass of readBack() leaves one, the second
        // none.
        QTest::newRow("double quote") << "/tmp/\"q\"/x"
                                      << "\"/tmp/\\\\\"q\\\\\"/x\"";
        QTest::newRow("single quote") << "/tmp/it's/x"
                                      << "\"/tmp/it's/x\"";
        QTest::newRow("dollar and backquote") << "/tmp/$HOME`id`/x"
                                              << "\"/tmp/\\\\$HOME\\\\`id\\\\`/x\"";
        QTest::newRow("backslash") << "/tmp/a\\b"
                                   << "\"/tmp/a\\\\\\\\b\"";
        // A percent sign is doubled, as a single one would start a field code such as %u, but it
        // does not call for quotes.
        QTest::newRow("percent") << "/tmp/100%/x"
                                 << "/tmp/100%%/x";
        QTest::newRow("newline") << "/tmp/a\nb"
                                 << "\"/tmp/a\\nb\"";
    }

    void execArgument()
    {
        QFETCH(QString, path);
        QFETCH(QString, written);
        QCOMPARE(XdgUrlSchemeRegistry::execArgument(path), written);
        // Checks the table itself against the reader, so a row with a wrong expected text fails
        // here even if execArgument() writes just that.
        QCOMPARE(readBack(written), path);
    }

    // What a later start forwards reaches the running instance's link stream only when it is ours.
    void onlyOurLinksAreDelivered_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("redirect") << "com.zentovamobile:/oauthredirect?code=1&state=2" << true;
        QTest::newRow("scheme in capitals") << "COM.ZENTOVAMOBILE:/oauthredirect?code=1" << true;
        QTest::newRow("web page") << "https://evil.example/?code=1" << false;
        QTest::newRow("file") << "/home/x/photo.jpg" << false;
        // A bare prefix comparison would accept this one; the scheme has to end at the colon.
        QTest::newRow("longer scheme") << "com.zentovamobile.evil:/oauthredirect?code=1" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no scheme") << ":com.zentovamobile" << false;
    }

    void onlyOurLinksAreDelivered()
    {
        QFETCH(QString, link);
        QFETCH(bool, delivered);
        QCOMPARE(IncomingLinks::isAppLink(link), delivered);
    }

    void mimeappsKeepsWhatIsThere()
    {
        const QString before = QStringLiteral("# mine\n"
                                              "[Default Applications]\n"
                                              "text/html=firefox.desktop\n"
                                              "x-scheme-handler/com.zentovamobile=old.desktop;\n"
                                              "\n"
                                              "[Removed Associations]\n"
                                              "image/png=gimp.desktop;\n");
        // old.desktop gives way where it stood, while the comment, the blank line, the other entry
        // and the unrelated group come through unchanged. The missing Added Associations group is
        // appended after a blank line.
        const QString after = XdgUrlSchemeRegistry::withDefaultHandler(
            before, QStringLiteral("x-scheme-handler/com.zentovamobile"), QStringLiteral("new.desktop"));
        QCOMPARE(after,
            QStringLiteral("# mine\n"
                           "[Default Applications]\n"
                           "text/html=firefox.desktop\n"
                           "x-scheme-handler/com.zentovamobile=new.desktop;\n"
                           "\n"
                           "[Removed Associations]\n"
                           "image/png=gimp.desktop;\n"
                           "\n"
                           "[Added Associations]\n"
                           "x-scheme-handler/com.zentovamobile=new.desktop;\n"));
        // Applying it again changes nothing.
        QCOMPARE(XdgUrlSchemeRegistry::withDefaultHandler(after,
                     QStringLiteral("x-scheme-handler/com.zentovamobile"), QStringLiteral("new.desktop")),
            after);
        // Starting from nothing, both groups are created, with a blank line between them and none
        // at the top.
        QCOMPARE(XdgUrlSchemeRegistry::withDefaultHandler(
                     QString(), QStringLiteral("x-scheme-handler/s"), QStringLiteral("h.desktop")),
            QStringLiteral("[Default Applications]\nx-scheme-handler/s=h.desktop;\n\n"
                           "[Added Associations]\nx-scheme-handler/s=h.desktop;\n"));
    }

    // The configuration folder is on a full disk: the registration reports it and mimeapps.list keeps
    // what it held.
    void fullDiskIsReportedAndKeepsMimeapps()
    {
        // The mount point lies below dir. Locals are destroyed in reverse order, so disk goes
        // before the folder that holds it.
        QTemporaryDir dir;
        TmpfsMount disk(dir.filePath(QStringLiteral("config")));
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(disk.folder()));
        // Runs on the early return of a failed check as well, so that the full disk does not stay
        // the configuration folder for later slots.
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", configHome); });
        const QString mimeapps = disk.folder() + QStringLiteral("/mimeapps.list");
        const QByteArray before = "[Default Applications]\ntext/html=firefox.desktop\n";
        QFile file(mimeapps);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
        file.close();
        QVERIFY(disk.fill());

        XdgUrlSchemeRegistry registry;
        const QString failure
            = registry.registerScheme(QStringLiteral("com.zentovamobile"), QStringLiteral("/bin/true"));
        QVERIFY2(
            failure.startsWith(QStringLiteral("écriture impossible de ") + mimeapps + QStringLiteral(": ")),
            qPrintable(failure));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // A temporary file left behind by the failed write would show up in this list.
        // QDir::Hidden is needed to see .filler, and leftovers whose names start with a dot.
        QCOMPARE(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{QStringLiteral(".filler"), QStringLiteral("mimeapps.list")}));
    }

    // xdg-open (generic mode, as on a desktop without a known environment) starts the registered program
    // with the whole link as one argument.
    void xdgOpenStartsTheRegisteredProgram()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            QFAIL("xdg-open is missing (package xdg-utils)");
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        const QString program = dir.filePath(QStringLiteral("handler"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The handler writes the number of its arguments, then each on a line of its own. A link
        // split at its blank would give 2 in the first line instead of 1.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + received.toUtf8() + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        XdgUrlSchemeRegistry registry;
        // An empty text means success. The second call finds what the first one wrote and has to
        // succeed just the same.
        QCOMPARE(registry.registerScheme(QStringLiteral("com.zentovamobile"), program), QString());
        QCOMPARE(registry.registerScheme(QStringLiteral("com.zentovamobile"), program), QString());

        QProcess query;
        query.start(QStringLiteral("xdg-mime"),
            {QStringLiteral("query"), QStringLiteral("default"),
                QStringLiteral("x-scheme-handler/com.zentovamobile")});
        QVERIFY(query.waitForFinished(10000));
        QCOMPARE(
            query.readAllStandardOutput().trimmed(), QByteArray("photos_zentova-com.zentovamobile.desktop"));

        // The blank, semicolon, dollar, parentheses and both quotes mean something to a shell.
        // They arrive unchanged only if no step on the way evaluates or splits the link.
        const QString link = QStringLiteral("com.zentovamobile:/oauthredirect?code=a b&state=x;$(id)'\"");
        QProcess open;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0")); // desktop entries are read only then
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.remove(QStringLiteral("BROWSER"));
        open.setProcessEnvironment(env);
        open.start(QStringLiteral("xdg-open"), {link});
        QVERIFY(open.waitForFinished(10000));
        QCOMPARE(open.exitCode(), 0);
        QFile got(received);
        QVERIFY(got.open(QIODevice::ReadOnly));
        // One argument, then the link character for character, then the newline that printf adds.
        QCOMPARE(QString::fromUtf8(got.readAll()), QStringLiteral("1\n") + link + QLatin1Char('\n'));
    }
};

ZENTOVA_TEST_MAIN(TestUrlSchemeRegistry)
#include "tst_url_scheme_registry.moc"
