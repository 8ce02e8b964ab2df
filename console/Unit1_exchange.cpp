// The command exchange with the balance and the decoding of its replies.
#include "Unit1.h"

#include "balance_command.h"
#include "weight_text.h"

#include "Tcommpkg.h"
#include "gbk_text.h"

#include <cstdint>
#include <optional>

namespace {

constexpr std::uint32_t ResponseWaitMs = 500;
constexpr std::uint8_t AcknowledgeByte = 0x06;
constexpr std::uint32_t WeightReplyLength = 11;
constexpr std::uint32_t ReplyBufferSize = 16;

const std::string& busyText() {
    static const std::string text = utf8ToGbk("正在等待天平响应，不能发送命令");
    return text;
}

} // namespace

void TForm1::sendCommand(char letter, const std::string& statusText) {
    if (refuseWhileDeviceLost())
        return;
    if (Timer2.Enabled()) {
        StatusBar1.SetSimpleText(busyText());
        return;
    }
    sendToBalance(letter);
    audit->commandSent(letter);
    StatusBar1.SetSimpleText(statusText);
}

// Raises before anything is sent when the balance number does not convert.
void TForm1::sendToBalance(char letter) {
    sendAndAwaitReply(commandMessage(Edit2.Text(), letter));
}

// The wait starts whether or not the link took the message; without a link it ends in the
// time-out.
void TForm1::sendAndAwaitReply(const std::array<std::uint8_t, 2>& message) {
    HsCommDevice1.Write(message.data(), static_cast<std::uint32_t>(message.size()));
    Timer2.SetInterval(ResponseWaitMs);
    Timer2.SetEnabled(true);
}

void TForm1::Button1Click() {
    static const std::string status = utf8ToGbk("发送去皮命令，等待天平回复......");
    sendCommand(TareLetter, status);
}

void TForm1::Button2Click() {
    static const std::string status = utf8ToGbk("发送校准命令，等待天平回复......");
    sendCommand(CalibrateLetter, status);
}

void TForm1::Button3Click() {
    static const std::string status = utf8ToGbk("发送单位转换命令，等待天平回复......");
    sendCommand(UnitLetter, status);
}

void TForm1::Button4Click() {
    static const std::string status = utf8ToGbk("发送计数命令，等待天平回复......");
    sendCommand(CountLetter, status);
}

void TForm1::Button6Click() {
    static const std::string status = utf8ToGbk("正在采样......");
    requestSource = ReadingSource::manual;
    sendCommand(SampleLetter, status);
}

void TForm1::Timer2Timer() {
    static const std::string status = utf8ToGbk("通信超时");
    StatusBar1.SetSimpleText(status);
    Timer2.SetEnabled(false);
    audit->replyTimedOut();
}

// Stopped before the balance number is read: a number that does not convert is reported once
// and the follow-up dropped, instead of failing again at every tick.
void TForm1::Timer3Timer() {
    Timer3.SetEnabled(false);
    if (refuseWhileDeviceLost())
        return;
    requestSource = ReadingSource::acknowledge;
    sendToBalance(SampleLetter);
}

// Takes every package waiting, oldest first: the layer announces once per read from the port, so
// one announcement may stand for several replies, and any left behind would be shown late, at
// some later announcement, or never. Counted on entry, so a stream of arrivals cannot hold the
// window here; those get announcements of their own.
void TForm1::HsCommDevice1Package(void*, std::uint32_t) {
    std::uint8_t reply[ReplyBufferSize];
    for (std::uint32_t waiting = HsCommDevice1.Package().fGetReceiveQueue().Count(); waiting > 0;
         --waiting)
        handleReply(reply, HsCommDevice1.ReadPackage(reply, sizeof reply));
    tellDroppedReadings();
}

// A full queue drops the newest replies while this thread is held up, and the port's own receive
// queue drops bytes once the queue's stall backs up into it; the count of both is told once the
// thread catches up, so a run of drops gives one notice with the total of the run so far.
void TForm1::tellDroppedReadings() {
    const std::uint64_t dropped =
        HsCommDevice1.Package().fGetReceiveDropped() + HsCommDevice1.Package().fGetLineDropped();
    if (dropped == droppedTold)
        return;
    droppedTold = dropped;
    static const std::string notice = utf8ToGbk(" 个读数因处理不及被丢弃");
    droppedNotice = std::to_string(dropped) + notice;
    StatusBar1.SetSimpleText(droppedNotice);
    if (readingObserver)
        readingObserver->ReadingsDropped(dropped, droppedNotice);
}

void TForm1::handleReply(const std::uint8_t* reply, std::uint32_t length) {
    static const std::string normal = utf8ToGbk("通信正常");
    if (length == 1 && reply[0] == AcknowledgeByte) {
        Timer2.SetEnabled(false);
        StatusBar1.SetSimpleText(normal);
        Timer3.SetEnabled(true);
        audit->replyAcknowledged();
        readingShown(ReplyKind::acknowledge, reply, length, std::chrono::system_clock::now());
    } else if (length == WeightReplyLength) {
        Timer2.SetEnabled(false);
        // A balance sending on its own would replace the notice of drops within a reading.
        if (droppedNotice.empty() || StatusBar1.SimpleText() != droppedNotice)
            StatusBar1.SetSimpleText(normal);
        Label2.SetCaption(
            rebuildWeightText(std::string(reinterpret_cast<const char*>(reply), length)));
        audit->replyWithWeight(Label2.Caption());
        // Auto-save's stamp is read before the display's time, but its line is written after
        // the followers (the publisher's spool) have the reading: a kill between the two never
        // leaves a recorded reading unpublished.
        std::optional<TDateTime> savedAt;
        if (AutoSaving)
            savedAt = Now();
        const TDateTime shownAt = Now();
        Label10.SetCaption(DateTimeToStr(shownAt));
        readingShown(ReplyKind::weight, reply, length, toTimePoint(shownAt));
        if (savedAt)
            appendRecordLine(*savedAt);
    }
}

void TForm1::SetReadingObserver(TReadingObserver* Observer) {
    readingObserver = Observer;
}

void TForm1::readingShown(ReplyKind kind, const std::uint8_t* reply, std::uint32_t length,
                          std::chrono::system_clock::time_point time) {
    if (!readingObserver)
        return;
    const ShownReading reading{time, Edit2.Text(),
                               std::string(reinterpret_cast<const char*>(reply), length), kind,
                               requestSource};
    readingObserver->ReadingShown(reading);
}
