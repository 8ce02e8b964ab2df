// Draws a short line of plain ASCII from glyph pictures rendered once: a reading's text changes
// many times a second, and shaping and rasterising it anew for every paint is most of a label's
// cost. The result matches the toolkit's own text drawing to within a pixel's placement.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QPainter;

class GlyphCache {
public:
    // Printable ASCII on one line that the toolkit lays out in Font glyph by glyph: no pair of
    // neighbours kerned or joined into a ligature. Anything else is left to the toolkit's layout,
    // which kerns (a title's "AV" or "To"); the LED face's readings and dates take the cache.
    bool handles(const QString& Text, const QFont& Font);

    // For texts that handles accepts, placed in Box by Alignment: the part of Box whose pixels
    // may differ between Old and New (empty for none), and the drawing.
    QRect changedInk(const QRect& Box, Qt::Alignment Alignment, const QString& Old,
                     const QString& New, const QFont& Font);

    // Only glyphs whose ink reaches into Dirty are drawn: a new reading repaints a digit or two,
    // and a glyph wholly clipped away still costs as much as one drawn.
    void draw(QPainter& Painter, const QRect& Box, Qt::Alignment Alignment, const QString& Text,
              const QFont& Font, const QColor& Colour, qreal Scale, const QRect& Dirty);

private:
    struct Glyph {
        qreal advance = 0;
        // Of the face that draws it: a character the font lacks comes from a fallback face,
        // whose height then sets the line's, as in the toolkit's own layout.
        qreal ascent = 0;
        qreal descent = 0;
        QRect ink;       // relative to the pen position on the baseline; empty for a space
        QPixmap picture; // exactly the ink
    };

    // Forgets what was rendered for another font, colour or scale.
    void use(const QFont& Font, const QColor& Colour, qreal Scale);
    // Looked up for every character of every reading: the rendered glyph inline, the rest not.
    const Glyph& glyph(QChar Character) {
        if (printable(Character))
            if (const std::optional<Glyph>& slot = glyphs[Character.unicode() - firstPrintable])
                return *slot;
        return newGlyph(Character);
    }
    const Glyph& newGlyph(QChar Character);
    void render(QChar Character, Glyph& Into);
    // The pen's start on the baseline for Text in Box.
    QPointF origin(const QRect& Box, Qt::Alignment Alignment, const QString& Text);

    // The characters the cache draws are looked up several times for every reading: by index,
    // not by hash.
    static constexpr char16_t firstPrintable = 0x20;
    static constexpr int printableCount = 0x7F - firstPrintable;
    static bool printable(QChar Character) {
        return Character.unicode() >= firstPrintable &&
               Character.unicode() < firstPrintable + printableCount;
    }
    enum class Placement : std::uint8_t { unknown, apart, kernedOrJoined };
    // Whether the toolkit places the two at their own advances, from shaping them as a line.
    Placement shapedPair(QChar First, QChar Second);

    QFont font;
    QColor colour = Qt::black;
    qreal scale = 1;
    std::array<std::optional<Glyph>, printableCount> glyphs;
    // For each pair of printable characters: whether the toolkit places them at their own
    // advances.
    std::array<Placement, printableCount * printableCount> pairs{};
};
