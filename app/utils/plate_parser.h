#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// One plate read in a window of recognised text: its written form and how sure we are of it (0…1).
struct PlateMatch {
    QString plate;
    double score = 0.0;
};

// Finds a French registration number in text read by OCR: the current layout (AB-123-CD) and the older
// departmental ones (123 ABC 45, 1234 ABC 56), repairing the usual letter/digit confusions of recognition
// (O/0, I/1, S/5 …) and preferring the reading that needed the fewest repairs. Pure functions.
class PlateParser {
public:
    // Character classes of the layouts: "L" a letter A–Z, "D" a digit 0–9.
    static constexpr QStringView kCurrentClasses = u"LLDDDLL";
    static constexpr QStringView kOlder3Classes = u"DDDLLLDD";
    static constexpr QStringView kOlder4Classes = u"DDDDLLLDD";
    static constexpr double kCurrentBase = 1.0;
    static constexpr double kOlder3Base = 0.92;
    static constexpr double kOlder4Base = 0.90;
    static constexpr double kRepairPenalty = 0.06;

    // The best plate of `text` in its written form, or nothing. Among equal scores the first found wins
    // (current layout first, then the leftmost window). A four-digit plate is preferred over the
    // three-digit plate inside it (its last eight characters) unless it needed more repairs.
    static std::optional<QString> findBestPlate(const QString &text);

    // `window` (as long as `classes`) read as that layout: every character kept or repaired, or nothing
    // when one can be neither.
    static std::optional<PlateMatch> _matchPattern(QStringView window, QStringView classes, double base);

    // The written form of repaired characters: 7 → "AB-123-CD", 8 → "123 ABC 45", other → "1234 ABC 56".
    static QString _formatPlate(QStringView characters, qsizetype length);

    // Upper case, then only A–Z and 0–9 kept.
    static QString clean(const QString &text);
};
