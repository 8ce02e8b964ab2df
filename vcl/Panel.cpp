#include "Panel.h"

#include <QFrame>
#include <QPaintEvent>

namespace {

// Its paint draws the bevel only. A label inside that changes its text many times a second
// makes the panel repaint just the text's area, where there is no bevel to draw.
class PanelWidget : public QFrame {
protected:
    void paintEvent(QPaintEvent* Event) override {
        if (contentsRect().contains(Event->region().boundingRect()))
            return;
        QFrame::paintEvent(Event);
    }
};

} // namespace

TPanel::TPanel(TWinControl* Parent) : TWinControl(Parent, new PanelWidget) {
    SetBevelOuter(bvRaised);
}

void TPanel::SetBevelOuter(TBevelCut Value) {
    auto* frame = static_cast<QFrame*>(Widget());
    switch (Value) {
    case bvNone:
        frame->setFrameStyle(QFrame::NoFrame);
        break;
    case bvLowered:
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
    case bvRaised:
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    }
}

void TPanel::SetColor(TColor Value) {
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Window, QColor(QRgb(Value)));
    Widget()->setPalette(palette);
    Widget()->setAutoFillBackground(true);
}
