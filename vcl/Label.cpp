#include "Label.h"

#include "Application.h"
#include "GlyphCache.h"
#include "QtText.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

namespace {

Qt::Alignment toQt(TAlignment Value) {
    switch (Value) {
    case taRightJustify:
        return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
        return Qt::AlignCenter;
    case taLeftJustify:
        break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// Our own widget rather than the toolkit's label: that one repaints its whole area, and the
// panel under it, for every new text, where a changing reading needs only the ink it changes
// repainted. Captions are always plain text: they come from the settings file and the line.
class LabelWidget : public QWidget {
public:
    explicit LabelWidget(TLabel& Owner) : owner(Owner) { setMouseTracking(true); }

    void setText(const QString& Text) {
        const bool cached = drawnFromCache(shown) && drawnFromCache(Text);
        const QRect before = cached ? ink(shown) : QRect();
        shown = Text;
        // What assistive tools and tests read: the text as shown.
        setAccessibleName(Text);
        if (cached)
            update(before | ink(shown));
        else
            update();
    }

    void setAlignment(Qt::Alignment Value) {
        alignment = Value;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (drawnFromCache(shown)) {
            glyphs.draw(painter, rect(), alignment, shown, font(),
                        palette().color(QPalette::Active, foregroundRole()), devicePixelRatioF());
            return;
        }
        QStyleOption option;
        option.initFrom(this);
        style()->drawItemText(&painter, rect(), int(alignment) | Qt::TextForceLeftToRight,
                              option.palette, isEnabled(), shown, foregroundRole());
    }

    void mousePressEvent(QMouseEvent* Event) override {
        if (Event->button() == Qt::LeftButton)
            pressed = true;
        QWidget::mousePressEvent(Event);
    }
    void mouseReleaseEvent(QMouseEvent* Event) override {
        const bool click = pressed && Event->button() == Qt::LeftButton &&
                           rect().contains(Event->position().toPoint());
        pressed = false;
        QWidget::mouseReleaseEvent(Event);
        if (click)
            owner.Click();
    }
    void mouseDoubleClickEvent(QMouseEvent* Event) override {
        QWidget::mouseDoubleClickEvent(Event);
        if (Event->button() == Qt::LeftButton)
            invokeGuarded(owner.OnDblClick);
    }
    void mouseMoveEvent(QMouseEvent* Event) override {
        QWidget::mouseMoveEvent(Event);
        invokeGuarded(owner.OnMouseMove);
    }
    void enterEvent(QEnterEvent* Event) override {
        QWidget::enterEvent(Event);
        invokeGuarded(owner.OnMouseEnter);
    }
    void leaveEvent(QEvent* Event) override {
        QWidget::leaveEvent(Event);
        invokeGuarded(owner.OnMouseLeave);
    }

private:
    // Enabled text the cache draws as the toolkit would: the case a changing reading takes.
    // Anything else is drawn by the toolkit's text layout.
    bool drawnFromCache(const QString& Text) { return isEnabled() && glyphs.handles(Text, font()); }
    QRect ink(const QString& Text) { return glyphs.inkBounds(rect(), alignment, Text, font()); }

    TLabel& owner;
    QString shown;
    Qt::Alignment alignment = toQt(taLeftJustify);
    bool pressed = false;
    GlyphCache glyphs;
};

LabelWidget* label(const TLabel& Control) {
    return static_cast<LabelWidget*>(Control.Widget());
}

} // namespace

TLabel::TLabel(TWinControl* Parent) : TControl(Parent, new LabelWidget(*this)) {
    KeepSizeFixed();
}

// The same text again is no change: nothing to convert, lay out or repaint.
void TLabel::SetCaption(const std::string& Gbk) {
    if (Gbk == caption)
        return;
    caption = Gbk;
    label(*this)->setText(::toQt(Gbk));
}

void TLabel::SetAlignment(TAlignment Value) {
    alignment = Value;
    label(*this)->setAlignment(toQt(Value));
}

void TLabel::SetTransparent(bool Value) {
    Widget()->setAutoFillBackground(!Value);
}

void TLabel::SetColor(TColor Value) {
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Window, QColor(QRgb(Value)));
    Widget()->setPalette(palette);
    Widget()->setAutoFillBackground(true);
}

void TLabel::Click() {
    invokeGuarded(OnClick);
}
