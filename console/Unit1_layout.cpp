// The window as designed: captions, fonts, places and the handlers behind each control.
#include "Unit1.h"

#include "ini_text.h"
#include "port_names.h"

#include "gbk_text.h"

namespace {

constexpr int ClientWidth = 356;
constexpr int ClientHeight = 425;
constexpr int FieldFontPx = 19;
constexpr int ButtonHeight = 38;
constexpr int ButtonRow1 = 246;
constexpr int ButtonRow2 = ButtonRow1 + ButtonHeight + 8;
constexpr int ButtonRow3 = ButtonRow2 + ButtonHeight + 8;

TFont songFont(int px) {
    return TFont{utf8ToGbk("宋体"), px, std::nullopt, false};
}

void placeLabel(TLabel& label, const char* captionUtf8, int left, int top, int width) {
    label.SetCaption(utf8ToGbk(captionUtf8));
    label.SetFont(songFont(FieldFontPx));
    label.SetBounds(left, top, width, 24);
}

// Buttons and speed buttons alike.
template <typename Button>
void placeButton(Button& button, const char* captionUtf8, int left, int top, int width) {
    button.SetCaption(utf8ToGbk(captionUtf8));
    button.SetFont(songFont(FieldFontPx));
    button.SetBounds(left, top, width, ButtonHeight);
}

} // namespace

void TForm1::designControls() {
    SetCaption(utf8ToGbk("简洁型电子天平称重数据电脑显示窗"));
    SetFont(TFont{"LedFont", 0, std::nullopt, false});
    SetClientSize(ClientWidth, ClientHeight);
    CenterOnScreen();

    // The title and its editor share the top line; the editor covers the title's area.
    Label1.SetCaption(utf8ToGbk("   重  量  显  示  窗  口"));
    Label1.SetFont(songFont(25));
    Label1.SetAlignment(taCenter);
    Label1.SetBounds(0, 9, 353, 25);
    Edit4.SetFont(songFont(25));
    Edit4.SetBounds(0, 8, 353, 33);
    // A longer title would be saved whole but cut when the settings are read again.
    Edit4.SetMaxLength(static_cast<int>(IniValueLimit));
    Edit4.SetVisible(false);

    Panel1.SetBevelOuter(bvLowered);
    Panel1.SetBounds(8, 46, ClientWidth - 16, 92);
    Label2.SetCaption("0.00g");
    Label2.SetFont(TFont{"LedNumber", 48, clBlue, false});
    Label2.SetAlignment(taCenter);
    Label2.SetBounds(0, 0, ClientWidth - 16, 92);

    placeLabel(Label3, "称重时间", 12, 144, 84);
    Label10.SetFont(songFont(FieldFontPx));
    Label10.SetBounds(100, 144, ClientWidth - 108, 24);

    // One row of fields, each under its caption. The plain box that stands in for the port box
    // while printing lies over the port box's text, leaving its arrow beside it.
    placeLabel(Label5, "通信端口", 19, 171, 85);
    ComboBox1.SetFont(songFont(FieldFontPx));
    ComboBox1.SetBounds(19, 196, 85, 27);
    ComboBox1.SetItems(portNames());
    ComboBox1.SetMaxLength(5);
    ComboBox1.SetText(portNames().front());
    Edit3.SetFont(songFont(FieldFontPx));
    Edit3.SetBounds(19, 196, 66, 27);
    Edit3.SetVisible(false);

    placeLabel(Label9, "天平编号", 130, 171, 84);
    Edit2.SetFont(songFont(FieldFontPx));
    Edit2.SetBounds(130, 196, 50, 27);
    Edit2.SetMaxLength(2);

    placeLabel(Label7, "采样间隔", 240, 171, 84);
    Edit1.SetFont(songFont(FieldFontPx));
    Edit1.SetBounds(240, 196, 50, 27);
    Edit1.SetMaxLength(3);
    placeLabel(Label8, "10ms", 294, 198, 50);

    // Three rows of buttons: four commands, then sampling and printing, then records and exit.
    const int wide = (ClientWidth - 16 - 3 * 6) / 4;
    placeButton(Button2, "校准", 8, ButtonRow1, wide);
    placeButton(Button4, "计数", 8 + (wide + 6), ButtonRow1, wide);
    Button4.SetFont(TFont{"LedFont", FieldFontPx, std::nullopt, false});
    placeButton(Button3, "单位", 8 + 2 * (wide + 6), ButtonRow1, wide);
    placeButton(Button1, "去皮", 8 + 3 * (wide + 6), ButtonRow1, wide);
    const int third = (ClientWidth - 16 - 2 * 6) / 3;
    placeButton(Button6, "手动采样", 8, ButtonRow2, third);
    placeButton(SpeedButton2, "自动采样", 8 + (third + 6), ButtonRow2, third);
    placeButton(Button9, "打印", 8 + 2 * (third + 6), ButtonRow2, third);
    placeButton(Button7, "保存", 8, ButtonRow3, third);
    placeButton(SpeedButton3, "自动保存", 8 + (third + 6), ButtonRow3, third);
    placeButton(Button10, "退出", 8 + 2 * (third + 6), ButtonRow3, third);

    StatusBar1.SetFont(songFont(FieldFontPx));
    StatusBar1.SetBounds(0, ClientHeight - 26, ClientWidth, 26);
    SaveDialog1.SetFilter(utf8ToGbk("文本文件(*.txt)|*.txt"));

    Timer1.SetInterval(250);
    Timer3.SetInterval(100);
    // A USB adapter pulled out and plugged in again is taken back without the operator.
    HsCommDevice1.fSetReconnect(true);
}

void TForm1::connectHandlers() {
    OnClose = [this](TCloseAction& Action) { FormClose(Action); };
    ComboBox1.OnChange = [this] { ComboBox1Change(); };
    Edit1.OnKeyPress = [this](char& Key) { Edit1KeyPress(Key); };
    Edit2.OnKeyPress = [this](char& Key) { Edit2KeyPress(Key); };
    Button1.OnClick = [this] { Button1Click(); };
    Button2.OnClick = [this] { Button2Click(); };
    Button3.OnClick = [this] { Button3Click(); };
    Button4.OnClick = [this] { Button4Click(); };
    Button6.OnClick = [this] { Button6Click(); };
    Button7.OnClick = [this] { Button7Click(); };
    SpeedButton3.OnClick = [this] { SpeedButton3Click(); };
    Button9.OnClick = [this] { Button9Click(); };
    Button10.OnClick = [this] { Button10Click(); };
    SpeedButton2.OnClick = [this] { SpeedButton2Click(); };
    Label1.OnClick = [this] { Label1Click(); };
    Label1.OnMouseMove = [this] { Label1MouseMove(); };
    Label1.OnMouseLeave = [this] { Label1MouseLeave(); };
    Edit4.OnDblClick = [this] { Edit4DblClick(); };
    Edit4.OnMouseMove = [this] { Edit4MouseMove(); };
    Timer1.OnTimer = [this] { Timer1Timer(); };
    Timer2.OnTimer = [this] { Timer2Timer(); };
    Timer3.OnTimer = [this] { Timer3Timer(); };
    HsCommDevice1.OnPackage = [this](void* Sender, std::uint32_t NotifyType) {
        HsCommDevice1Package(Sender, NotifyType);
    };
    HsCommDevice1.OnDeviceLost = [this](void* Sender, std::uint32_t NotifyType) {
        HsCommDevice1DeviceLost(Sender, NotifyType);
    };
    HsCommDevice1.OnDeviceBack = [this](void* Sender, std::uint32_t NotifyType) {
        HsCommDevice1DeviceBack(Sender, NotifyType);
    };
}
