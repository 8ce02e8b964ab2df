#include "window_audit.h"

#include "Unit1.h"

#include "SettingsFiles.h"
#include "gbk_text.h"

#include "audit_folder.h"

#include <filesystem>

std::unique_ptr<AuditSession> startWindowAudit(TForm1& Form) {
    const TSettingsEnvironment environment = settingsEnvironment();
    const TSettingsFiles files = Form.SettingsFiles();
    const AuditSettings settings = readAuditSettings(files, environment);
    const std::string folder = auditStateFolder();
    if (!settings.enabled) {
        enterAuditSwitchedOff(folder, settings);
        return nullptr;
    }
    std::string reason = "no home folder";
    if (folder.empty() || !makeStateFolder(folder, reason))
        Form.StatusBar1.SetSimpleText(utf8ToGbk("审计状态目录无法建立：" + folder + " " + reason));
    auto session = std::make_unique<AuditSession>(Form, settings, folder);
    Form.SetAudit(session.get());
    session->started(files.Seed.empty() || std::filesystem::exists(files.File) ? files.File
                                                                               : files.Seed);
    return session;
}
