#pragma once

#include <QStringView>

// A fixed bitmap font: per character an 8-bit coverage map cropped to its ink. Built into the program, so
// text drawn into pictures looks the same on every machine.
struct BitmapFont {
    struct Glyph {
        short xOffset; // from the pen position to the map's left column
        short yOffset; // from the line's top to the map's top row
        short width;
        short height;
        short advance;
        int coverageOffset; // into the font's coverage array, width × height bytes, row by row
    };

    int lineHeight;
    int baseline; // from the line's top
    const Glyph *glyphs; // characters 32 to 126
    const unsigned char *coverage;

    // The glyph of a character, or nullptr when the font has none.
    const Glyph *glyph(char16_t ch) const { return ch >= 32 && ch <= 126 ? &glyphs[ch - 32] : nullptr; }
    const unsigned char *coverageOf(const Glyph &g) const { return coverage + g.coverageOffset; }

    // Liberation Sans (Arial's metrics) at 14 pixels.
    static const BitmapFont &arial14();
};
