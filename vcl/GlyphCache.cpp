#include "GlyphCache.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

#include <cmath>

bool GlyphCache::handles(const QString& Text) {
    if (Text.isEmpty())
        return false;
    for (const QChar c : Text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

void GlyphCache::use(const QFont& Font, const QColor& Colour, qreal Scale) {
    if (fontSet && Font == font && Font.resolveMask() == font.resolveMask() && Colour == colour &&
        Scale == scale)
        return;
    glyphs.clear();
    font = Font;
    colour = Colour;
    scale = Scale;
    fontSet = true;
}

GlyphCache::Glyph& GlyphCache::glyph(QChar Character) {
    auto found = glyphs.find(Character);
    if (found != glyphs.end())
        return *found;
    // Laid out as a one-character line, so a character the face lacks is measured in the face
    // the toolkit falls back to, as it would be drawn.
    const QString text(Character);
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    Glyph g;
    g.advance = QFontMetricsF(font).horizontalAdvance(text);
    g.ascent = line.ascent();
    g.descent = line.descent();
    g.ink = QFontMetricsF(font).boundingRect(text).toAlignedRect().adjusted(-1, -1, 1, 1);
    return *glyphs.insert(Character, g);
}

void GlyphCache::render(QChar Character, Glyph& Into) {
    const QSize size = Into.ink.size();
    if (size.isEmpty())
        return;
    QPixmap picture(size * scale);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QPointF(-Into.ink.left(), -Into.ink.top()), QString(Character));
    p.end();
    Into.picture = picture;
}

// As a single line is placed: its advance centred or pushed to a side, its height (ascent plus
// descent) centred or pushed to the top or bottom.
QPointF GlyphCache::origin(const QRect& Box, Qt::Alignment Alignment, const QString& Text) {
    qreal width = 0;
    qreal ascent = 0;
    qreal descent = 0;
    for (const QChar c : Text) {
        const Glyph& g = glyph(c);
        width += g.advance;
        ascent = std::max(ascent, g.ascent);
        descent = std::max(descent, g.descent);
    }
    const qreal height = ascent + descent;
    qreal x = Box.left();
    if (Alignment & Qt::AlignRight)
        x = Box.left() + Box.width() - width;
    else if (Alignment & Qt::AlignHCenter)
        x = Box.left() + (Box.width() - width) / 2;
    qreal top = Box.top();
    if (Alignment & Qt::AlignBottom)
        top = Box.top() + Box.height() - height;
    else if (Alignment & Qt::AlignVCenter)
        top = Box.top() + (Box.height() - height) / 2;
    return {x, top + ascent};
}

QRect GlyphCache::inkBounds(const QRect& Box, Qt::Alignment Alignment, const QString& Text,
                            const QFont& Font) {
    use(Font, colour, scale);
    QPointF pen = origin(Box, Alignment, Text);
    QRect bounds;
    for (const QChar c : Text) {
        const Glyph& g = glyph(c);
        bounds |= g.ink.translated(std::lround(pen.x()), std::lround(pen.y()));
        pen.rx() += g.advance;
    }
    return bounds & Box;
}

void GlyphCache::draw(QPainter& Painter, const QRect& Box, Qt::Alignment Alignment,
                      const QString& Text, const QFont& Font, const QColor& Colour, qreal Scale) {
    use(Font, Colour, Scale);
    QPointF pen = origin(Box, Alignment, Text);
    Painter.save();
    Painter.setClipRect(Box, Qt::IntersectClip);
    for (const QChar c : Text) {
        Glyph& g = glyph(c);
        if (g.picture.isNull())
            render(c, g);
        if (!g.picture.isNull())
            Painter.drawPixmap(
                QPoint(std::lround(pen.x()) + g.ink.left(), std::lround(pen.y()) + g.ink.top()),
                g.picture);
        pen.rx() += g.advance;
    }
    Painter.restore();
}
