// The title line, edited in place, and the hints the status line gives over it.
#include "Unit1.h"

#include "gbk_text.h"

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
}

void TForm1::Label1MouseMove() {
    StatusBar1.SetSimpleText(utf8ToGbk("用鼠标双击标题栏修改标题内容"));
}

void TForm1::Label1MouseLeave() {
    StatusBar1.SetSimpleText("");
}

void TForm1::Edit4MouseMove() {
    StatusBar1.SetSimpleText(utf8ToGbk("请双击鼠标确定所修改的标题"));
}
