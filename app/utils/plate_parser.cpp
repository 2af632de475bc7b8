/*
 * Finds a plate by sliding the layouts over the cleaned text, reading each window with
 * letter/digit repairs and keeping the reading with the highest score. The seven- and
 * eight-character layouts run first and compete through one shared step. The nine-character layout
 * must run last, because it compares itself with the eight-character reading inside its window and
 * may take over that result. A call keeps its state in local variables.
 */
#include "app/utils/plate_parser.h"

#include <algorithm>

namespace {

// Where the layout wants a digit and the text has a letter.
QChar letterToDigit(QChar c)
{
    switch (c.unicode()) {
    case 'O':
    case 'Q':
    case 'D':
        return u'0';
    case 'I':
    case 'L':
        return u'1';
    case 'Z':
        return u'2';
    case 'S':
        return u'5';
    case 'B':
        return u'8';
    case 'G':
        return u'6';
    case 'T':
        return u'7';
    default:
        // A null QChar means there is no repair; read() then gives up the whole window.
        return {};
    }
}

// Where the layout wants a letter and the text has a digit (3, 4 and 9 have none).
QChar digitToLetter(QChar c)
{
    switch (c.unicode()) {
    case '0':
        return u'O';
    case '1':
        return u'I';
    case '2':
        return u'Z';
    case '5':
        return u'S';
    case '8':
        return u'B';
    case '6':
        return u'G';
    case '7':
        return u'T';
    default:
        return {};
    }
}

bool isAsciiLetter(QChar c) { return c >= u'A' && c <= u'Z'; }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

struct Reading {
    QString characters;
    int repairs = 0;
};

// Keeps characters that fit their class, swaps those that have a counterpart and counts the swaps.
// "A8123CD" read as LLDDDLL turns the 8 into B and gives "AB123CD" with one repair.
std::optional<Reading> read(QStringView window, QStringView classes)
{
    if (window.size() != classes.size())
        return std::nullopt;
    Reading reading;
    reading.characters.reserve(window.size());
    for (qsizetype i = 0; i < window.size(); ++i) {
        const QChar c = window[i];
        const bool wantsDigit = classes[i] == u'D';
        if (wantsDigit ? isAsciiDigit(c) : isAsciiLetter(c)) {
            reading.characters.append(c);
            continue;
        }
        const QChar repaired = wantsDigit ? letterToDigit(c) : digitToLetter(c);
        if (repaired.isNull())
            return std::nullopt;
        reading.characters.append(repaired);
        ++reading.repairs;
    }
    return reading;
}

// Each repair costs 0.06, so repairs can outweigh the layout's base: a current plate with one
// repair scores 0.94 and still beats a clean three-digit plate at 0.92, but with two it drops to
// 0.88 and loses.
double scoreOf(double base, int repairs)
{
    return std::clamp(base - PlateParser::kRepairPenalty * repairs, 0.0, 1.0);
}

} // namespace

QString PlateParser::clean(const QString &text)
{
    const QString upper = text.toUpper();
    QString cleaned;
    cleaned.reserve(upper.size());
    // Separators disappear here, so "ab-123-cd" becomes "AB123CD", and a window may later span
    // what were separate words.
    for (const QChar c : upper)
        if (isAsciiLetter(c) || isAsciiDigit(c))
            cleaned.append(c);
    return cleaned;
}

std::optional<PlateMatch> PlateParser::_matchPattern(QStringView window, QStringView classes, double base)
{
    const std::optional<Reading> reading = read(window, classes);
    if (!reading)
        return std::nullopt;
    return PlateMatch{_formatPlate(reading->characters, classes.size()), scoreOf(base, reading->repairs)};
}

QString PlateParser::_formatPlate(QStringView characters, qsizetype length)
{
    const auto part = [&](qsizetype from, qsizetype count) { return characters.mid(from, count).toString(); };
    if (length == 7)
        return part(0, 2) + u'-' + part(2, 3) + u'-' + part(5, 2);
    if (length == 8)
        return part(0, 3) + u' ' + part(3, 3) + u' ' + part(6, 2);
    return part(0, 4) + u' ' + part(4, 3) + u' ' + part(7, 2);
}

std::optional<QString> PlateParser::findBestPlate(const QString &text)
{
    const QString cleaned = clean(text);
    // The current layout is the shortest, so a text under seven characters cannot fill a window of
    // any layout.
    if (cleaned.size() < kCurrentClasses.size())
        return std::nullopt;
    const QStringView all(cleaned);

    struct Best {
        PlateMatch match;
        // Kept together with start so that the four-digit pass can recognise the window it
        // extends.
        QStringView classes;
        qsizetype start = 0;
    };
    std::optional<Best> best;
    const auto offer = [&best](PlateMatch match, QStringView classes, qsizetype start) {
        if (!best || match.score > best->match.score)
            best = Best{std::move(match), classes, start};
    };

    const std::pair<QStringView, double> layouts[] = {{kCurrentClasses, kCurrentBase}, {kOlder3Classes, kOlder3Base}};
    for (const auto &[classes, base] : layouts) {
        for (qsizetype start = 0; start + classes.size() <= all.size(); ++start)
            if (std::optional<PlateMatch> match = _matchPattern(all.mid(start, classes.size()), classes, base))
                offer(std::move(*match), classes, start);
    }

    // A four-digit plate always holds a three-digit reading of its last eight characters, which scores
    // higher by its base. The four-digit reading takes that window's place when it needed no more repairs.
    for (qsizetype start = 0; start + kOlder4Classes.size() <= all.size(); ++start) {
        const QStringView window = all.mid(start, kOlder4Classes.size());
        const std::optional<Reading> four = read(window, kOlder4Classes);
        if (!four)
            continue;
        // Dropping the first digit leaves exactly the three-digit layout, so the two repair counts
        // differ only when that first character was repaired. "O234ABC56" needs one repair and its
        // inner "234ABC56" none: the four-digit reading is then offered at 0.90 - 0.06 = 0.84 and
        // stays behind the inner 0.92.
        const std::optional<Reading> inner = read(window.mid(1), kOlder3Classes);
        if (!inner || four->repairs > inner->repairs) {
            offer(PlateMatch{_formatPlate(four->characters, 9), scoreOf(kOlder4Base, four->repairs)}, kOlder4Classes,
                start);
            continue;
        }
        // Scored with the three-digit base, so "1234ABC56" gets the same 0.92 as the "234ABC56"
        // inside it and competes with other windows on equal terms.
        PlateMatch promoted{_formatPlate(four->characters, 9), scoreOf(kOlder3Base, four->repairs)};
        // A tie does not pass the strict comparison in offer, so the inner reading, which starts
        // one character later, is replaced directly. When the best lies elsewhere, the promoted
        // reading has to beat it.
        if (best && best->classes == kOlder3Classes && best->start == start + 1)
            best = Best{std::move(promoted), kOlder4Classes, start};
        else
            offer(std::move(promoted), kOlder4Classes, start);
    }
    if (!best)
        return std::nullopt;
    return best->match.plate;
}
