/*
 * Checks how licence plates are found in free text and how a single candidate is scored.
 * findBestPlate() is fed whole texts; _matchPattern() gets one window with a class string, L for
 * letter and D for digit, and a base score. Each character repaired to fit its class costs 0.06,
 * and a character without a counterpart rejects the window. The tables run without a GUI and share
 * no state.
 */
#include "app/utils/plate_parser.h"

#include <QTest>

class TestPlateParser : public QObject {
    Q_OBJECT

private slots:
    void findBestPlate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plate"); // empty: nothing

        QTest::newRow("current") << "AB-123-CD" << "AB-123-CD";
        QTest::newRow("lower case, blanks") << "ab 123 cd" << "AB-123-CD";
        QTest::newRow("lines run together") << "AB\n123\r\nCD" << "AB-123-CD";
        QTest::newRow("two repairs") << "A8-I23-CD" << "AB-123-CD";
        QTest::newRow("older, 3 digits") << "123 ABC 45" << "123 ABC 45";
        // The window 234ABC56 would score 0.92 against 0.90 for all nine characters, yet the
        // longer plate must win, so the score is not the sole criterion.
        QTest::newRow("older, 4 digits") << "1234 ABC 56" << "1234 ABC 56";
        QTest::newRow("4 digits, same repair in both") << "1234 ABC 5G" << "1234 ABC 56";
        QTest::newRow("4 digits needing one more repair") << "I234 ABC 56" << "234 ABC 56";
        QTest::newRow("stray letter before an older plate") << "O123ABC45" << "123 ABC 45";
        QTest::newRow("inner window") << "XAB123CDY" << "AB-123-CD";
        QTest::newRow("clean current beats clean older") << "123 ABC 45 EF-456-GH" << "EF-456-GH";
        // One repair leaves 1.0 - 0.06 = 0.94, still above the 0.92 of a clean older plate.
        QTest::newRow("one repair beats clean older") << "456 XYZ 78 / A8-123-CD" << "AB-123-CD";
        QTest::newRow("tie goes to the leftmost") << "AB-123-CD EF-456-GH" << "AB-123-CD";
        QTest::newRow("punctuation and accents dropped") << "« FG-456-HJ » é" << "FG-456-HJ";
        QTest::newRow("too short") << "AB12" << "";
        QTest::newRow("empty") << "" << "";
        // The accented letter is dropped, not reduced to "a", which leaves the six characters
        // B123CD.
        QTest::newRow("accents leave too few") << "àb-123-cd" << "";
        QTest::newRow("3, 4, 9 have no letter") << "A3-123-C4" << "";
        QTest::newRow("letter without a digit") << "AB-1X3-CD" << "";
        QTest::newRow("foreign format") << "M AB 123" << "";
        QTest::newRow("foreign format read as a French one") << "B 1234 XY" << "BI-234-XY";
    }
    void findBestPlate()
    {
        QFETCH(QString, text);
        QFETCH(QString, plate);
        QCOMPARE(PlateParser::findBestPlate(text).value_or(QString()), plate);
    }

    void matchPattern_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("classes");
        QTest::addColumn<double>("base");
        QTest::addColumn<QString>("plate"); // empty: nothing
        QTest::addColumn<double>("score");

        QTest::newRow("clean") << "AB123CD" << "LLDDDLL" << 1.0 << "AB-123-CD" << 1.0;
        QTest::newRow("one repair") << "AB12ZCD" << "LLDDDLL" << 1.0 << "AB-122-CD" << 0.94;
        QTest::newRow("two repairs") << "A8I23CD" << "LLDDDLL" << 1.0 << "AB-123-CD" << 0.88;
        // Nine repairs: 1.0 - 9 * 0.06 = 0.46. Nine characters are grouped as 4, 3 and 2.
        QTest::newRow("letter repairs") << "OQDILZSBG" << "DDDDDDDDD" << 1.0 << "0001 125 86" << 0.46;
        QTest::newRow("T is 7") << "AB12TCD" << "LLDDDLL" << 1.0 << "AB-127-CD" << 0.94;
        QTest::newRow("every digit repair") << "0125867" << "LLLLLLL" << 1.0 << "OI-ZSB-GT" << 0.58;
        QTest::newRow("older 3 clean") << "123ABC45" << "DDDLLLDD" << 0.92 << "123 ABC 45" << 0.92;
        QTest::newRow("older 4 clean") << "1234ABC56" << "DDDDLLLDD" << 0.90 << "1234 ABC 56" << 0.90;
        QTest::newRow("letter wanted, 9") << "AB123C9" << "LLDDDLL" << 1.0 << "" << 0.0;
        QTest::newRow("digit wanted, A") << "ABA23CD" << "LLDDDLL" << 1.0 << "" << 0.0;
    }
    void matchPattern()
    {
        QFETCH(QString, window);
        QFETCH(QString, classes);
        QFETCH(double, base);
        QFETCH(QString, plate);
        QFETCH(double, score);
        const std::optional<PlateMatch> match = PlateParser::_matchPattern(window, classes, base);
        // For a rejected window the score column is not used.
        if (plate.isEmpty()) {
            QVERIFY(!match);
            return;
        }
        QVERIFY(match);
        QCOMPARE(match->plate, plate);
        // Repeated subtraction of 0.06 is not exact in binary, hence the tolerance.
        QVERIFY(qAbs(match->score - score) < 1e-9);
    }

    void formatPlate()
    {
        // The length alone selects the layout: 7 gives dashes, 8 and 9 give blanks.
        QCOMPARE(PlateParser::_formatPlate(u"AB123CD", 7), QStringLiteral("AB-123-CD"));
        QCOMPARE(PlateParser::_formatPlate(u"123ABC45", 8), QStringLiteral("123 ABC 45"));
        QCOMPARE(PlateParser::_formatPlate(u"1234ABC56", 9), QStringLiteral("1234 ABC 56"));
    }
};

QTEST_GUILESS_MAIN(TestPlateParser)
#include "tst_plate_parser.moc"
