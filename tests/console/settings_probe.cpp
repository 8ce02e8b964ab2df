// What a test process cannot do itself: touch the settings file as another user, or be copied into
// another folder and find the settings file beside it. It never opens a port.
//   settings_probe read FILE SECTION KEY          prints the value, or <missing>
//   settings_probe write FILE SECTION KEY VALUE   exit 1 with the message and the reason on failure
//   settings_probe program-folder                 prints its folder, then cfg.ini's [sec1] Title
//   there
//   settings_probe settings-files FOLDER          prints the settings file for a program in FOLDER,
//   then the file it starts from, as this user in this environment sees them
#include "IniFile.h"
#include "SettingsFiles.h"

#include "Application.h"

#include <cstdio>
#include <string>

namespace {

void print(const std::string& Line) {
    std::fwrite(Line.data(), 1, Line.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "read" && argc == 5) {
        print(TIniFile(argv[2]).ReadString(argv[3], argv[4], "<missing>"));
        return 0;
    }
    if (mode == "write" && argc == 6) {
        try {
            TIniFile(argv[2]).WriteString(argv[3], argv[4], argv[5]);
            return 0;
        } catch (const EIniFileException& e) {
            print(e.what());
            print(e.Reason());
            return 1;
        }
    }
    if (mode == "program-folder" && argc == 2) {
        TApplication app(argc, argv);
        const std::string folder = Application->ExeDir();
        print(folder);
        print(TIniFile(folder + "cfg.ini").ReadString("sec1", "Title", "<missing>"));
        return 0;
    }
    if (mode == "settings-files" && argc == 3) {
        const TSettingsFiles files = locateSettingsFiles(argv[2], settingsEnvironment());
        print(files.File);
        print(files.Seed);
        return 0;
    }
    std::fprintf(stderr, "usage: settings_probe read|write|program-folder|settings-files ...\n");
    return 2;
}
