#include "Label.h"

#include "Application.h"
#include "GlyphCache.h"
#include "QtText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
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

// No screen shows, and no eye reads, more than about 30 pictures a second; a full line brings 74
// readings. Repaints are spaced by at least this much, so a new text waits at most this long.
constexpr int PaintSpacingMs = 34;

// Our own widget rather than the toolkit's label: that one repaints its whole area, and the
// panel under it, for every new text, where a changing reading needs only the ink it changes
// repainted. Captions are always plain text: they come from the settings file and the line.
class LabelWidget : public QWidget {
public:
    explicit LabelWidget(TLabel& Owner) : owner(Owner) {
        setMouseTracking(true);
        paceTimer.setSingleShot(true);
        paceTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&paceTimer, &QTimer::timeout, this, [this] { repaintDue(); });
    }

    // The text, and what assistive tools read, change at once; the repaint follows at the pace.
    void setText(const QString& Text) {
        const bool cached = drawnFromCache(shown) && drawnFromCache(Text);
        due |= cached ? glyphs.changedInk(rect(), alignment, shown, Text, font()) : rect();
        shown = Text;
        paceRepaint();
        // So that a screen reader announces the new reading. Only while one listens: the toolkit
        // looks up the widget's interface for every event, heard or not, and that lookup costs
        // a quarter of a caption change.
        if (QAccessible::isActive()) {
            QAccessibleEvent changed(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&changed);
        }
    }

    const QString& text() const { return shown; }

    void setAlignment(Qt::Alignment Value) {
        alignment = Value;
        update();
    }

protected:
    void paintEvent(QPaintEvent* Event) override {
        lastPaint.start();
        QPainter painter(this);
        if (drawnFromCache(shown)) {
            glyphs.draw(painter, rect(), alignment, shown, font(),
                        palette().color(QPalette::Active, foregroundRole()), devicePixelRatioF(),
                        Event->rect());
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
    // Once the spacing has passed since the last paint, at once: after a quiet spell, and in a
    // stream, in the same wake-up that brought the text. Otherwise the timer paints it no later
    // than the spacing after it came, unless a later text comes first and is painted at once:
    // a steady stream thus costs the window's thread no wake-ups of its own for painting, and the
    // last text of a burst is always painted.
    void paceRepaint() {
        const qint64 since = lastPaint.isValid() ? lastPaint.elapsed() : PaintSpacingMs;
        if (since >= PaintSpacingMs) {
            paceTimer.stop();
            repaintDue();
        } else if (!paceTimer.isActive()) {
            paceTimer.start(PaintSpacingMs);
        }
    }
    // Painted here rather than asked for: the request would be a posted event, handled in a
    // pass of the event loop of its own after the one that brought the text.
    void repaintDue() {
        const QRect area = due;
        due = QRect();
        if (!area.isEmpty())
            repaint(area);
    }

    // Enabled text the cache draws as the toolkit would: the case a changing reading takes.
    // Anything else is drawn by the toolkit's text layout.
    bool drawnFromCache(const QString& Text) { return isEnabled() && glyphs.handles(Text, font()); }

    TLabel& owner;
    QString shown;
    Qt::Alignment alignment = toQt(taLeftJustify);
    bool pressed = false;
    GlyphCache glyphs;
    // The area the texts set since the last repaint request have changed.
    QRect due;
    QElapsedTimer lastPaint;
    QTimer paceTimer;
};

// What assistive tools read of a caption: static text, its words as the name and through the
// text interface. The toolkit's own label would say the same; ours is a plain widget to them.
class LabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LabelAccessible(LabelWidget* Widget)
        : QAccessibleWidget(Widget, QAccessible::StaticText) {}

    QString text(QAccessible::Text Kind) const override {
        if (Kind == QAccessible::Name)
            return caption();
        return QAccessibleWidget::text(Kind);
    }
    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }

    // Text interface: read-only text, nothing selected, no caret.
    void selection(int, int* StartOffset, int* EndOffset) const override {
        *StartOffset = *EndOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int StartOffset, int EndOffset) const override {
        return caption().mid(StartOffset, EndOffset - StartOffset);
    }
    int characterCount() const override { return int(caption().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int Offset, int* StartOffset, int* EndOffset) const override {
        *StartOffset = *EndOffset = Offset;
        return {};
    }

private:
    const QString& caption() const { return static_cast<LabelWidget*>(widget())->text(); }
};

QAccessibleInterface* labelAccessible(const QString&, QObject* Object) {
    auto* widget = dynamic_cast<LabelWidget*>(Object);
    return widget ? new LabelAccessible(widget) : nullptr;
}

LabelWidget* label(const TLabel& Control) {
    return static_cast<LabelWidget*>(Control.Widget());
}

} // namespace

TLabel::TLabel(TWinControl* Parent) : TControl(Parent, new LabelWidget(*this)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(labelAccessible);
        return true;
    }();
    (void)factoryInstalled;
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
