// Draws a short line of plain ASCII from glyph pictures rendered once: a reading's text changes
// many times a second, and shaping and rasterising it anew for every paint is most of a label's
// cost. The result matches the toolkit's own text drawing to within a pixel's placement.
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;

class GlyphCache {
public:
    // Printable ASCII on one line that the toolkit lays out in Font glyph by glyph: no pair of
    // neighbours kerned or joined into a ligature. Anything else is left to the toolkit's layout,
    // which kerns (a title's "AV" or "To"); the LED face's readings and dates take the cache.
    bool handles(const QString& Text, const QFont& Font);

    // The part of Box that Text, placed there by Alignment, covers with ink (empty for no ink).
    QRect inkBounds(const QRect& Box, Qt::Alignment Alignment, const QString& Text,
                    const QFont& Font);

    void draw(QPainter& Painter, const QRect& Box, Qt::Alignment Alignment, const QString& Text,
              const QFont& Font, const QColor& Colour, qreal Scale);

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
    Glyph& glyph(QChar Character);
    bool placedApart(QChar First, QChar Second);
    void render(QChar Character, Glyph& Into);
    // The pen's start on the baseline for Text in Box.
    QPointF origin(const QRect& Box, Qt::Alignment Alignment, const QString& Text);

    QFont font;
    QColor colour = Qt::black;
    qreal scale = 1;
    QHash<QChar, Glyph> glyphs;
    // By the pair's two UTF-16 codes: whether the toolkit places them at their own advances.
    QHash<quint32, bool> pairs;
};
