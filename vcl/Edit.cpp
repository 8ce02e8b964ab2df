#include "Edit.h"

#include "OperatorLineEdit.h"
#include "QtText.h"

namespace {

OperatorLineEdit* editor(const TEdit& Control) {
    return static_cast<OperatorLineEdit*>(Control.Widget());
}

} // namespace

TEdit::TEdit(TWinControl* Parent) : TControl(Parent, new OperatorLineEdit) {
    OperatorLineEdit* line = editor(*this);
    line->KeyFilter = [this](char& Key) {
        if (OnKeyPress)
            OnKeyPress(Key);
    };
    line->Edited = [this] {
        if (OnChange)
            OnChange();
    };
    line->DoubleClicked = [this] {
        if (OnDblClick)
            OnDblClick();
    };
    line->MouseMoved = [this] {
        if (OnMouseMove)
            OnMouseMove();
    };
    QObject::connect(line, &QLineEdit::textChanged, line, [this] { gbkText.reset(); });
}

std::string TEdit::Text() const {
    if (!gbkText)
        gbkText = fromQtAsSet(editor(*this)->text(), programText);
    return *gbkText;
}

std::u32string TEdit::CharactersNotInGbk() const {
    const QString shown = editor(*this)->text();
    // Bytes the program set read back as set, whatever the box shows for them.
    if (shown == toQt(programText))
        return {};
    return charactersNotInGbk(shown);
}

void TEdit::SetText(const std::string& Gbk) {
    programText = Gbk;
    // The box may show the same characters for other bytes, and then tells no change.
    gbkText.reset();
    editor(*this)->setText(toQt(Gbk));
}

void TEdit::SetMaxLength(int Bytes) {
    maxLength = Bytes;
    editor(*this)->MaxBytes = Bytes;
}
