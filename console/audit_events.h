// What the window tells the audit: record lines and the record file's fate, the port, commands and
// their outcome, the title and prints. Texts are GBK, paths the file system's bytes. This base does
// nothing, so a window without [audit] in its settings writes exactly what it always has.
#pragma once

#include <string>

class AuditEvents {
public:
    enum class RecordAnswer { newFile, overwrite, append, cancel };
    enum class RecordOpening {
        // Emptied by "覆盖" or made new: its chain starts over.
        fresh,
        // "追加", or taken up again by a later save: its chain is checked and carried on.
        carryOn,
        // Made again under its name after it went from behind the window.
        remade,
    };

    virtual ~AuditEvents() = default;

    // Before anything happens to the file: an overwrite is entered while the old lines still exist.
    virtual void recordFileAnswered(const std::string& /*Path*/, RecordAnswer /*Answer*/) {}
    // Once the file is open and held. Nothing when lines may go in; otherwise the text of the box
    // that refuses the file.
    virtual std::string recordFileTaken(const std::string& /*Path*/, RecordOpening /*How*/) {
        return {};
    }
    // After Line (its bytes exactly) has gone into the record file.
    virtual void recordLineWritten(const std::string& /*Line*/) {}
    virtual void recordNotWritten(const std::string& /*Reason*/) {}
    virtual void autoSaveSwitched(bool /*On*/) {}

    virtual void portOpened(const std::string& /*Device*/) {}
    virtual void portFailed(const std::string& /*Reason*/) {}
    virtual void portLost(const std::string& /*Device*/) {}
    virtual void portRecovered(const std::string& /*Device*/) {}

    // The operator's commands (not the automatic ones) and what came of each.
    // Automatic sampling's own requests are not entered one by one (many a second); its
    // switching on and off is.
    virtual void autoSamplingSwitched(bool /*On*/) {}
    virtual void commandSent(char /*Letter*/) {}
    virtual void replyAcknowledged() {}
    virtual void replyWithWeight(const std::string& /*Weight*/) {}
    virtual void replyTimedOut() {}

    virtual void titleChanged(const std::string& /*Title*/) {}
    virtual void printed() {}
};
