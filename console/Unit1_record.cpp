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
    if (RecordFile.Number() != 0) {
        if (!takeRecordFile(openRecordFile(RecordFileName), RecordFileName))
            return;
    } else if (!SaveDialog1.Execute() || !chooseRecordFile(SaveDialog1.FileName())) {
        return;
    }
    writeRecordLine(Label10.Caption());
    letGoOfRecordFile();
}

void TForm1::SpeedButton3Click() {
    if (AutoSaving) {
        endAutoSave();
        SpeedButton3.SetFlat(false);
        Button7.SetEnabled(true);
        audit->autoSaveSwitched(false);
        return;
    }
    if (RecordFile.Number() != 0) {
        if (!takeRecordFile(openRecordFile(RecordFileName), RecordFileName))
            return;
    } else if (!SaveDialog1.Execute() || !chooseRecordFile(SaveDialog1.FileName())) {
        return;
    }
    AutoSaving = true;
    SpeedButton3.SetFlat(true);
    Button7.SetEnabled(false);
    audit->autoSaveSwitched(true);
}

// The dialog's name always gets the suffix, whatever it ends in. An existing file is emptied
// only when the operator says so: yesterday's records must not go by picking the same name.
bool TForm1::chooseRecordFile(const std::string& DialogName) {
    const std::string path = DialogName + suffix();
    ExistingFileChoice choice = Overwrite;
    const bool existed = recordFileExists(path);
    if (existed)
        choice = askAboutExistingFile(path);
    static constexpr AuditEvents::RecordAnswer answers[] = {AuditEvents::RecordAnswer::overwrite,
                                                            AuditEvents::RecordAnswer::append,
                                                            AuditEvents::RecordAnswer::cancel};
    audit->recordFileAnswered(path, existed ? answers[choice] : AuditEvents::RecordAnswer::newFile);
    if (choice == Cancel)
        return false;
    if (choice == Append)
        return takeRecordFile(openRecordFile(path), path);
    return takeRecordFile(createRecordFile(path), path, AuditEvents::RecordOpening::fresh);
}

// A file that cannot be had is reported at once and leaves no name chosen, so the next save asks
// for a file again instead of losing every later line.
bool TForm1::takeRecordFile(TRecordFileResult Result, std::string Path,
                            AuditEvents::RecordOpening How) {
    RecordFile = std::move(Result.Handle);
    if (!RecordFile.IsOpen()) {
        RecordFileName.clear();
        ShowMessage(utf8ToGbk("无法打开记录文件：") + pathText(Path) + "\n" + Result.Reason);
        return false;
    }
    // Checked while the file is held, so nothing can come between the check and the lines.
    if (const std::string refusal = audit->recordFileTaken(Path, How); !refusal.empty()) {
        std::string ignored;
        RecordFile.Close(ignored);
        RecordFileName.clear();
        ShowMessage(refusal);
        return false;
    }
    RecordFileName = std::move(Path);
    recordWriteFailing = false;
    return true;
}

// Auto-save stamps the line with the clock at the reply, not with the time on display. The line
// goes where the chosen name leads: a file deleted or replaced behind the window (or gone with its
// file system) would swallow every later line unseen.
void TForm1::appendRecordLine(TDateTime SavedAt) {
    const bool gone = !RecordFile.IsNamedBy(RecordFileName);
    if (gone && !takeRecordFileAgain())
        return;
    writeRecordLine(DateTimeToStr(SavedAt));
    // Told after the line is in: replies handled while the box is up write lines of their own,
    // which must come after this one.
    if (gone)
        ShowMessage(utf8ToGbk("记录文件已被删除或移走，以后的记录写入重新建立的文件：") +
                    pathText(RecordFileName));
}

// Made again under the chosen name, once per loss; while that fails, each line is reported as
// not written and the next one tries again, so lines resume once the folder is back.
bool TForm1::takeRecordFileAgain() {
    TRecordFileResult again = openOrCreateRecordFile(RecordFileName);
    if (!again.Handle.IsOpen()) {
        recordNotWritten(again.Reason);
        return false;
    }
    std::string ignored;
    // The old file is gone from its name; what closing it says concerns no line still wanted.
    RecordFile.Close(ignored);
    RecordFile = std::move(again.Handle);
    if (const std::string refusal =
            audit->recordFileTaken(RecordFileName, AuditEvents::RecordOpening::remade);
        !refusal.empty()) {
        RecordFile.Close(ignored);
        recordNotWritten(refusal);
        return false;
    }
    return true;
}

void TForm1::writeRecordLine(const std::string& TimeText) {
    std::string reason;
    const std::string line = recordLine(TimeText, Edit2.Text(), Label2.Caption());
    if (RecordFile.Append(line, reason)) {
        recordWriteFailing = false;
        audit->recordLineWritten(line);
        return;
    }
    recordNotWritten(reason);
}

// A line that cannot be written is shown each time in the status line but in a box only once
// per run of failures; the display goes on and the next line that can be written is.
void TForm1::recordNotWritten(const std::string& Reason) {
    audit->recordNotWritten(Reason);
    StatusBar1.SetSimpleText(utf8ToGbk("记录未能写入：") + Reason);
    if (recordWriteFailing)
        return;
    // Set first: replies handled while the box is up must not open boxes of their own.
    recordWriteFailing = true;
    ShowMessage(utf8ToGbk("记录未能写入文件：") + pathText(RecordFileName) + "\n" + Reason);
}

// Where a network file system reports a write that did not reach the server.
void TForm1::letGoOfRecordFile() {
    std::string reason;
    if (!RecordFile.Close(reason))
        recordNotWritten(reason);
}

void TForm1::endAutoSave() {
    if (!AutoSaving)
        return;
    AutoSaving = false;
    letGoOfRecordFile();
}
