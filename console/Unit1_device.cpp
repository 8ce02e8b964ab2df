// The balance's adapter unplugged and plugged in again: what the operator is told, and what is
// not sent meanwhile. The device component closes the port and opens it again by itself.
#include "Unit1.h"

#include "gbk_text.h"

std::string TForm1::deviceLostText() {
    static const std::string text = utf8ToGbk("串口已断开：");
    return text + pathText(HsCommDevice1.Comm().DeviceName());
}

// Commands and ticks send nothing while the device is away and start no wait: the operator sees
// why at once instead of "通信超时" half a second later.
bool TForm1::refuseWhileDeviceLost() {
    if (!HsCommDevice1.fGetDeviceLost())
        return false;
    StatusBar1.SetSimpleText(deviceLostText());
    return true;
}

// The reply awaited from the device that went is not coming: the wait ends without a time-out.
// Nothing else changes, so automatic sampling and auto-save go on once the device is back.
void TForm1::HsCommDevice1DeviceLost(void*, std::uint32_t) {
    Timer2.SetEnabled(false);
    StatusBar1.SetSimpleText(deviceLostText());
    audit->portLost(HsCommDevice1.Comm().DeviceName());
}

void TForm1::HsCommDevice1DeviceBack(void*, std::uint32_t) {
    static const std::string text = utf8ToGbk("串口已恢复");
    StatusBar1.SetSimpleText(text);
    audit->portRecovered(HsCommDevice1.Comm().DeviceName());
}
