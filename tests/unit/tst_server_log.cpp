// The server screen's debug log: what the screen shows of a line (tokens, inline pictures, long base64 runs,
// long lines), the block layout, the visible list beside the raw text, and the copy that is shared.

#include "app/features/server/server_log.h"
#include "tests/support/isolated_home.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

// The cases call ServerLog directly, with no screen. A table feeds the static sanitiser one line
// at a time; the other two tests append lines and compare the forms the log gives back: the raw
// text, the sanitised model rows and the shared copy. Each test builds its own log, so no state
// passes from one to the next.
class TestServerLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sanitize_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        const QString dashes5000(5000, u'-');
        const QString dashes2000(2000, u'-');
        QTest::newRow("bearer with every token character")
            << "Bearer aZ09-._~+/= suite" << "Bearer [redacted] suite";
        // The tab before the token comes out as a single blank: the replacement is a fixed text,
        // not the original separator.
        QTest::newRow("bearer after a tab") << "x Bearer\tabc" << "x Bearer [redacted]";
        QTest::newRow("authorization header") << "Authorization: Bearer x" << "Authorization: Bearer [redacted]";
        QTest::newRow("header without blank") << "Authorization:Bearer tok" << "Authorization:Bearer [redacted]";
        QTest::newRow("the word alone") << "Bearer" << "Bearer";
        QTest::newRow("inline picture") << "img=data:image/png;base64,iVBOR== fin" << "img=data:image...[omitted] fin";
        QTest::newRow("base64 payload, blanks included") << "x base64,QUJD RA==;reste" << "x base64...[omitted];reste";
        QTest::newRow("base64 without comma untouched") << "base64 QUJD" << "base64 QUJD";
        // 300 is the first length replaced; the next row's 299 stays whole. The outer brackets
        // belong to the input, hence the doubled ones in the result.
        QTest::newRow("run of 300") << "[" + QString(300, u'A') + "]" << "[[base64 omitted]]";
        QTest::newRow("run of 299") << "[" + QString(299, u'A') + "]" << "[" + QString(299, u'A') + "]";
        QTest::newRow("5000 characters") << dashes5000 << dashes2000 + QStringLiteral("… [truncated]");
        QTest::newRow("2000 characters") << dashes2000 << dashes2000;
        // The line has 3 + 1999 + 3 = 2005 characters, but the limit of 2000 is compared with the
        // 1999 left after trimming, so the line stays whole, blanks included.
        QTest::newRow("blanks do not count for the length")
            << "   " + QString(1999, u'-') + "   " << "   " + QString(1999, u'-') + "   ";
        // Trimmed, the line has 2001 characters and is over the limit. The cut itself counts the
        // blanks: 2 + 1998 = 2000 characters kept.
        QTest::newRow("long line cut with its blanks")
            << "  " + QString(2001, u'-') << "  " + QString(1998, u'-') + QStringLiteral("… [truncated]");
        // In UTF-16 the emoji takes two units, here the 2000th and 2001st. A cut after 2000 would
        // leave half a pair, so the result steps back to 1999.
        QTest::newRow("cut never splits a character")
            << QString(1999, u'-') + QStringLiteral("😀") + QString(10, u'-')
            << QString(1999, u'-') + QStringLiteral("… [truncated]");
    }
    void sanitize()
    {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QCOMPARE(ServerLog::_sanitizeLog(line), shown);
    }

    // The raw text keeps every line as written; the list shows one sanitised row per line and is emptied alone.
    void rawAndVisible()
    {
        ServerLog log;
        QSignalSpy rows(&log, &QAbstractItemModel::rowsInserted);
        log.append(QStringLiteral("Authorization: Bearer abc"));
        log.appendBlock(QStringLiteral("POST (multipart) - Batch"), QStringLiteral("URL: http://h/photos\nfichiers=2"));
        QCOMPARE(log.raw(),
            QStringLiteral("Authorization: Bearer abc\n[POST (multipart) - Batch]\n  URL: http://h/photos\n  fichiers=2\n"));
        const QStringList visible{QStringLiteral("Authorization: Bearer [redacted]"),
            QStringLiteral("[POST (multipart) - Batch]"), QStringLiteral("  URL: http://h/photos"),
            QStringLiteral("  fichiers=2")};
        QCOMPARE(log.visibleLines(), visible);
        // One insertion for the appended line and three for the block, its title and two body
        // lines.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(log.rowCount(), 4);
        QCOMPARE(log.data(log.index(2), ServerLog::LineRole).toString(), visible[2]);
        QCOMPARE(log.roleNames().value(ServerLog::LineRole), QByteArray("line"));
        QCOMPARE(log.visibleText(), visible.join(u'\n'));

        log.clearVisible();
        QCOMPARE(log.rowCount(), 0);
        QCOMPARE(log.count(), 0);
        QVERIFY(log.raw().startsWith(QStringLiteral("Authorization: Bearer abc\n")));
    }

    // The shared copy: tokens blanked out, every other character as written (no cut, no base64 rule).
    void sharedCopy()
    {
        ServerLog log;
        // On screen this line would trip both the base64 rule (400 is over 300) and the length
        // limit (3400 is over 2000).
        const QString longLine = QString(400, u'A') + QString(3000, u'-');
        log.append(QStringLiteral("x Bearer eyJ.abc-_"));
        log.append(longLine);
        // The word ends its line and "suite" opens the next. A token match allowed to cross the
        // line break would swallow "suite".
        log.append(QStringLiteral("Bearer"));
        log.append(QStringLiteral("suite data:image/png;base64,AAAA"));
        QCOMPARE(log.sharedText(),
            QStringLiteral("x Bearer [redacted]\n") + longLine
                + QStringLiteral("\nBearer\nsuite data:image/png;base64,AAAA\n"));
    }
};

ZENTOVA_TEST_MAIN(TestServerLog)
#include "tst_server_log.moc"
