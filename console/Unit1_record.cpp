// The record file: manual saves, the auto-save mode and the line written for each reading.
#include "Unit1.h"

#include "record_line.h"

#include "gbk_text.h"

namespace {

const std::string& suffix() {
    static const std::string text = ".TXT";
    return text;
}

enum ExistingFileChoice { Overwrite, Append, Cancel };

ExistingFileChoice askAboutExistingFile(const std::string& Path) {
    const std::string question =
        utf8ToGbk("记录文件 ") + pathText(Path) +
        utf8ToGbk(" 已存在。\n覆盖：清空原有记录；追加：保留原有记录，新记录接在后面。");
    const int answer =
        ShowQuestion(question, {utf8ToGbk("覆盖"), utf8ToGbk("追加"), utf8ToGbk("取消")});
    return answer == Overwrite || answer == Append ? static_cast<ExistingFileChoice>(answer)
                                                   : Cancel;
}

} // namespace

void TForm1::Button7Click() {
    if (RecordFile != 0) {
        if (!takeRecordFile(openRecordFile(RecordFileName), RecordFileName))
            return;
    } else if (!SaveDialog1.Execute() || !chooseRecordFile(SaveDialog1.FileName())) {
        return;
    }
    writeRecordLine(Label10.Caption());
    closeRecordFile(RecordFile);
}

void TForm1::SpeedButton3Click() {
    if (AutoSaving) {
        closeOpenRecordFile();
        SpeedButton3.SetFlat(false);
        Button7.SetEnabled(true);
        return;
    }
    if (RecordFile != 0) {
        if (!takeRecordFile(openRecordFile(RecordFileName), RecordFileName))
            return;
    } else if (!SaveDialog1.Execute() || !chooseRecordFile(SaveDialog1.FileName())) {
        return;
    }
    AutoSaving = true;
    SpeedButton3.SetFlat(true);
    Button7.SetEnabled(false);
}

// The dialog's name always gets the suffix, whatever it ends in. An existing file is emptied
// only when the operator says so: yesterday's records must not go by picking the same name.
bool TForm1::chooseRecordFile(const std::string& DialogName) {
    const std::string path = DialogName + suffix();
    ExistingFileChoice choice = Overwrite;
    if (recordFileExists(path)) {
        choice = askAboutExistingFile(path);
        if (choice == Cancel)
            return false;
    }
    RecordFileName = path;
    return takeRecordFile(choice == Append ? openRecordFile(path) : createRecordFile(path), path);
}

// A file that cannot be had is reported at once and leaves no name chosen, so the next save asks
// for a file again instead of losing every later line.
bool TForm1::takeRecordFile(const TRecordFileResult& Result, const std::string& Path) {
    RecordFile = Result.Handle;
    if (RecordFile == 0) {
        ShowMessage(utf8ToGbk("无法打开记录文件：") + pathText(Path) + "\n" + Result.Reason);
        return false;
    }
    recordWriteFailing = false;
    return true;
}

// Auto-save stamps the line with the clock now, not with the time on display.
void TForm1::appendRecordLine() {
    writeRecordLine(DateTimeToStr(Now()));
}

// A line that cannot be written is shown each time in the status line but in a box only once
// per run of failures; the display goes on and the next line that can be written is.
void TForm1::writeRecordLine(const std::string& TimeText) {
    std::string reason;
    if (appendToRecordFile(RecordFile, recordLine(TimeText, Edit2.Text(), Label2.Caption()),
                           reason)) {
        recordWriteFailing = false;
        return;
    }
    StatusBar1.SetSimpleText(utf8ToGbk("记录未能写入：") + reason);
    if (recordWriteFailing)
        return;
    // Set first: replies handled while the box is up must not open boxes of their own.
    recordWriteFailing = true;
    ShowMessage(utf8ToGbk("记录未能写入文件：") + pathText(RecordFileName) + "\n" + reason);
}

// Only auto-save keeps the file open; no later reply may write through a closed handle.
void TForm1::closeOpenRecordFile() {
    if (!AutoSaving)
        return;
    AutoSaving = false;
    closeRecordFile(RecordFile);
}
