// The title line, edited in place, and the hints the status line gives over it.
#include "Unit1.h"

#include "gbk_text.h"

#include <cstdio>

namespace {

const std::string& notInGbkNotice() {
    static const std::string text = utf8ToGbk("标题中以下字符GBK无法保存，已改为\"?\"：");
    return text;
}

// Code points: the status line is GBK, which cannot show these characters themselves.
std::string notInGbkText(const std::u32string& Characters) {
    std::string text = notInGbkNotice();
    for (const char32_t code : Characters) {
        char number[16];
        std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
        if (text.size() > notInGbkNotice().size())
            text += ' ';
        text += number;
    }
    return text;
}

} // namespace

void TForm1::Label1Click() {
    Label1.SetVisible(false);
    Edit4.SetText(Label1.Caption());
    // The focus stays where it was: the operator clicks into the box to type.
    Edit4.SetVisible(true);
}

void TForm1::Edit4DblClick() {
    Edit4.SetVisible(false);
    Label1.SetCaption(Edit4.Text());
    Label1.SetVisible(true);
    audit->titleChanged(Label1.Caption());
    if (const std::u32string lost = Edit4.CharactersNotInGbk(); !lost.empty())
        StatusBar1.SetSimpleText(notInGbkText(lost));
}

// The pointer rests on the title just confirmed: its hints must not wipe the notice of what was
// changed in it before the operator could read it. Any other status text replaces it.
bool TForm1::statusShowsTitleNotice() const {
    return StatusBar1.SimpleText().rfind(notInGbkNotice(), 0) == 0;
}

void TForm1::Label1MouseMove() {
    if (!statusShowsTitleNotice())
        StatusBar1.SetSimpleText(utf8ToGbk("用鼠标双击标题栏修改标题内容"));
}

void TForm1::Label1MouseLeave() {
    if (!statusShowsTitleNotice())
        StatusBar1.SetSimpleText("");
}

void TForm1::Edit4MouseMove() {
    StatusBar1.SetSimpleText(utf8ToGbk("请双击鼠标确定所修改的标题"));
}
