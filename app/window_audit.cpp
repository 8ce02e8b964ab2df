/*
 * Reads the audit settings in force. When auditing is off, it notes the switch-off in an existing
 * trail and returns null; otherwise it builds the session, hands it to the form and enters the
 * start.
 */
#include "window_audit.h"

#include "Unit1.h"

#include "SettingsFiles.h"
#include "gbk_text.h"
#include "user_folders.h"

std::unique_ptr<AuditSession> startWindowAudit(TForm1& Form) {
    const AuditSettings settings = readAuditSettings(Form.Settings(), settingsEnvironment());
    const StateFolder state = stateFolder();
    const std::string& folder = state.Path;
    if (!settings.enabled) {
        enterAuditSwitchedOff(folder, settings);
        return nullptr;
    }
    std::string reason = state.Problem;
    // A folder that cannot be made is only reported; the session still starts.
    if (folder.empty() || !makePrivateFolders(folder, reason))
        Form.StatusBar1.SetSimpleText(utf8ToGbk("审计状态目录无法建立：" + folder + " " + reason));
    auto session = std::make_unique<AuditSession>(Form, settings, folder);
    Form.SetAudit(session.get());
    session->started(Form.Settings().SourceFileName());
    return session;
}
