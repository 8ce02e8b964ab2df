#include "GlyphCache.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

bool GlyphCache::handles(const QString& Text, const QFont& Font) {
    if (Text.isEmpty())
        return false;
    for (const QChar c : Text)
        if (!printable(c))
            return false;
    use(Font, colour, scale);
    // Each pair is shaped once: the set of characters a label shows is small, so after the first
    // readings the question costs a lookup per pair, asked for every new reading.
    for (qsizetype i = 1; i < Text.size(); ++i) {
        Placement& known =
            pairs[std::size_t(Text[i - 1].unicode() - firstPrintable) * printableCount +
                  std::size_t(Text[i].unicode() - firstPrintable)];
        if (known == Placement::unknown)
            known = shapedPair(Text[i - 1], Text[i]);
        if (known != Placement::apart)
            return false;
    }
    return true;
}

GlyphCache::Placement GlyphCache::shapedPair(QChar First, QChar Second) {
    const QString pair = QString(First) + Second;
    QTextLayout layout(pair, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype glyphCount = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        glyphCount += run.glyphIndexes().size();
    const qreal apart = glyph(First).advance + glyph(Second).advance;
    // Kerning moves the second glyph by whole 1/64 pixels at the least.
    const bool placed = glyphCount == 2 &&
                        std::abs(QFontMetricsF(font).horizontalAdvance(pair) - apart) < 1.0 / 128;
    return placed ? Placement::apart : Placement::kernedOrJoined;
}

void GlyphCache::use(const QFont& Font, const QColor& Colour, qreal Scale) {
    if (Font == font && Colour == colour && Scale == scale)
        return;
    glyphs.fill(std::nullopt);
    pairs.fill(Placement::unknown);
    font = Font;
    colour = Colour;
    scale = Scale;
}

const GlyphCache::Glyph& GlyphCache::newGlyph(QChar Character) {
    // Only text that handles accepts is drawn from here; anything else has no picture.
    static const Glyph none;
    if (!printable(Character))
        return none;
    std::optional<Glyph>& slot = glyphs[Character.unicode() - firstPrintable];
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
    render(Character, g);
    return slot.emplace(std::move(g));
}

// The ink is found in the pixels drawn: a face's own bounds can be wrong (a seven-segment
// point has no advance and sits over the digit before it) and do not cover a fallback face.
void GlyphCache::render(QChar Character, Glyph& Into) {
    // A line's height of room on every side, for glyphs that reach beyond their box.
    const int pad = int(std::ceil(Into.ascent + Into.descent));
    const QPoint pen(pad, pad + int(std::ceil(Into.ascent)));
    const QSize size(int(std::ceil(Into.advance)) + 2 * pad, 3 * pad);
    QImage canvas(size * scale, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(pen, QString(Character));
    p.end();

    int left = canvas.width(), top = canvas.height(), right = -1, bottom = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x)
            if (qAlpha(row[x]) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    if (right < 0)
        return; // a space: nothing to draw
    // Whole logical pixels, so the picture lands on the same device pixels it was drawn on.
    const auto down = [&](int v) { return int(std::floor(v / scale)); };
    const auto up = [&](int v) { return int(std::ceil((v + 1) / scale)); };
    const QRect logical(QPoint(down(left), down(top)), QPoint(up(right) - 1, up(bottom) - 1));
    const QRect device(QPoint(int(logical.left() * scale), int(logical.top() * scale)),
                       QSize(int(logical.width() * scale), int(logical.height() * scale)));
    Into.ink = logical.translated(-pen);
    Into.picture = QPixmap::fromImage(canvas.copy(device));
    Into.picture.setDevicePixelRatio(scale);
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

namespace {

// The bounds of ink added glyph by glyph, as four integers.
struct InkSpan {
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;

    void add(const QRect& Ink, int X, int Baseline) {
        if (Ink.isNull())
            return;
        left = std::min(left, X + Ink.left());
        right = std::max(right, X + Ink.right());
        top = std::min(top, Baseline + Ink.top());
        bottom = std::max(bottom, Baseline + Ink.bottom());
    }
    QRect rect() const {
        return left > right ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
    }
};

} // namespace

// Glyphs are drawn one over the other in the text's order, each at its pen position rounded to
// whole pixels on a baseline all share. Outside the ink of the glyphs that are not the same
// character at the same place in both texts, the same glyphs cover every pixel in both, in the
// same order: those pixels do not change.
QRect GlyphCache::changedInk(const QRect& Box, Qt::Alignment Alignment, const QString& Old,
                             const QString& New, const QFont& Font) {
    use(Font, colour, scale);
    QPointF oldPen = origin(Box, Alignment, Old);
    QPointF newPen = origin(Box, Alignment, New);
    const int oldBaseline = int(std::lround(oldPen.y()));
    const int newBaseline = int(std::lround(newPen.y()));
    InkSpan changed;
    for (qsizetype i = 0; i < std::max(Old.size(), New.size()); ++i) {
        const bool inOld = i < Old.size();
        const bool inNew = i < New.size();
        const int oldX = inOld ? int(std::lround(oldPen.x())) : 0;
        const int newX = inNew ? int(std::lround(newPen.x())) : 0;
        const bool same =
            inOld && inNew && Old[i] == New[i] && oldX == newX && oldBaseline == newBaseline;
        if (inOld) {
            const Glyph& g = glyph(Old[i]);
            if (!same)
                changed.add(g.ink, oldX, oldBaseline);
            oldPen.rx() += g.advance;
        }
        if (inNew) {
            const Glyph& g = glyph(New[i]);
            if (!same)
                changed.add(g.ink, newX, newBaseline);
            newPen.rx() += g.advance;
        }
    }
    return changed.rect() & Box;
}

void GlyphCache::draw(QPainter& Painter, const QRect& Box, Qt::Alignment Alignment,
                      const QString& Text, const QFont& Font, const QColor& Colour, qreal Scale,
                      const QRect& Dirty) {
    use(Font, Colour, Scale);
    const QPointF start = origin(Box, Alignment, Text);
    const int baseline = int(std::lround(start.y()));
    const QRect area = Box & Dirty;
    // Where each glyph's picture lands, with a pixel to spare for a fractional scale's rounding.
    const auto placed = [&](const Glyph& G, qreal PenX) {
        return QRect(QPoint(int(std::lround(PenX)) + G.ink.left(), baseline + G.ink.top()),
                     G.ink.size())
            .adjusted(-1, -1, 1, 1);
    };
    // Clipping to Box costs more than the glyphs a reading repaints; only ink reaching out of
    // it needs it.
    bool reachesOut = false;
    qreal x = start.x();
    for (const QChar c : Text) {
        const Glyph& g = glyph(c);
        if (!g.picture.isNull()) {
            const QRect at = placed(g, x);
            reachesOut |= at.intersects(area) && !Box.contains(at);
        }
        x += g.advance;
    }
    if (reachesOut) {
        Painter.save();
        Painter.setClipRect(Box, Qt::IntersectClip);
    }
    x = start.x();
    for (const QChar c : Text) {
        const Glyph& g = glyph(c);
        if (!g.picture.isNull() && placed(g, x).intersects(area))
            Painter.drawPixmap(QPoint(int(std::lround(x)) + g.ink.left(), baseline + g.ink.top()),
                               g.picture);
        x += g.advance;
    }
    if (reachesOut)
        Painter.restore();
}
