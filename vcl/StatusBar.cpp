/*
 * A sunken frame holds one stretching label for the simple text, and each field gets its own label
 * appended to the right when its name is first set. A filter on the parent pins the frame to the
 * parent's bottom edge at full width. Setters compare with the stored GBK text and return early
 * when nothing changed, so repeated updates cost no conversion or repaint. Fields are found by a
 * linear search by name over a vector kept in first-set order.
 */
#include "StatusBar.h"

#include "QtText.h"

#include <algorithm>

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSizePolicy>

namespace {

// Starting height in pixels; align reads the bar's current height each time, so this holds until
// something resizes the frame.
constexpr int defaultHeight = 19;

// Keeps the bar at the bottom of its parent, across its width, as the parent changes size.
class BottomAligner : public QObject {
public:
    // Parented to the bar, so the filter goes with it; the first align places the bar before any
    // resize event arrives.
    BottomAligner(QWidget* Bar, QWidget* Parent) : QObject(Bar), bar(Bar), parent(Parent) {
        Parent->installEventFilter(this);
        align();
    }

    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Watched == parent && Event->type() == QEvent::Resize)
            align();
        // Returning false lets the parent still handle its own resize.
        return false;
    }

private:
    void align() {
        const int height = bar->height();
        bar->setGeometry(0, parent->height() - height, parent->width(), height);
    }

    QWidget* bar;
    QWidget* parent;
};

} // namespace

TStatusBar::TStatusBar(TWinControl* Parent) : TControl(Parent, new QFrame), label(new QLabel) {
    auto* frame = static_cast<QFrame*>(Widget());
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->addWidget(label, 1);
    frame->resize(frame->width(), defaultHeight);
    // Made after the height is set, because its first align uses the frame's current height.
    new BottomAligner(frame, Parent->ClientWidget());
}

// The same text again is no change: nothing to convert, lay out or repaint.
void TStatusBar::SetSimpleText(const std::string& Gbk) {
    if (Gbk == text)
        return;
    text = Gbk;
    label->setText(toQt(Gbk));
}

void TStatusBar::SetField(const std::string& Name, const std::string& ShortGbk,
                          const std::string& FullGbk) {
    auto at =
        std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == Name; });
    if (at == fields.end()) {
        // The simple text gives way to the fields: a long one is cut, never laid over them.
        label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
        auto* fieldLabel = new QLabel;
        fieldLabel->setTextFormat(Qt::PlainText);
        fieldLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        static_cast<QHBoxLayout*>(Widget()->layout())->addWidget(fieldLabel);
        fields.push_back({Name, fieldLabel, {}, {}});
        // Points at the new field so the code below fills it; its texts start empty, so the early
        // return above never skips a new field.
        at = fields.end() - 1;
    } else if (at->shortText == ShortGbk && at->fullText == FullGbk) {
        return;
    }
    at->shortText = ShortGbk;
    at->fullText = FullGbk;
    at->label->setText(toQt(ShortGbk));
    at->label->setToolTip(toQt(FullGbk));
    at->label->setAccessibleName(toQt(ShortGbk));
    at->label->setAccessibleDescription(toQt(FullGbk));
}

const TStatusBar::Field* TStatusBar::field(const std::string& Name) const {
    const auto at =
        std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == Name; });
    return at == fields.end() ? nullptr : &*at;
}

std::string TStatusBar::FieldText(const std::string& Name) const {
    const Field* found = field(Name);
    return found ? found->shortText : std::string();
}

std::string TStatusBar::FieldFullText(const std::string& Name) const {
    const Field* found = field(Name);
    return found ? found->fullText : std::string();
}
