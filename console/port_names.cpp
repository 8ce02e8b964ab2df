/*
 * Makes the GBK names the port selector shows, turns a selector text back into its port number,
 * and builds from the [ports] settings a table of device paths that a resolver then answers by
 * port number.
 */
#include "port_names.h"

#include "IniFile.h"

#include "gbk_text.h"

#include <map>

const std::vector<std::string>& portNames() {
    // Built once, on the first call, and kept for the whole run, so the returned reference stays
    // valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const char* utf8 :
             {"串口一", "串口二", "串口三", "串口四", "串口五", "串口六", "串口七", "串口八"})
            v.push_back(utf8ToGbk(utf8));
        return v;
    }();
    return names;
}

int portNumberOfName(const std::string& Text) {
    const auto& names = portNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == Text)
            return static_cast<int>(i) + 1;
    return 0;
}

TPortTable portTableFromIni(const TIniFile& Ini, const DeviceRoots& Roots) {
    const std::string& source = Ini.SourceFileName();
    // Keeps the trailing slash; a name without any slash gives rfind npos, which plus one wraps to
    // 0, so the folder is empty.
    const std::string folder = source.substr(0, source.rfind('/') + 1);
    std::map<int, std::string> entries;
    for (int n = 1; n <= PortCount; ++n) {
        // The file is GBK text; device paths are the file system's UTF-8.
        const std::string path = gbkToUtf8(Ini.ReadString("ports", "COM" + std::to_string(n), ""));
        // An empty or absent key adds no entry, leaving that number to buildPortTable.
        if (!path.empty())
            entries[n] = resolveEntryPath(path, folder);
    }
    return buildPortTable(entries, findSerialDevices(Roots), Roots.dev);
}

TPortResolver portResolverOf(TPortTable Table, const std::string& DevRoot) {
    return [Table = std::move(Table), DevRoot](int PortNo) {
        // Port 3 reads Table[2]; the table is moved into the resolver.
        return PortNo >= 1 && PortNo <= PortCount ? Table[PortNo - 1]
                                                  : defaultPortPath(PortNo, DevRoot);
    };
}
