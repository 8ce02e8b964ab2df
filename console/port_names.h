// The port selector's names and where each port number leads.
#pragma once

#include "Comm32.h"
#include "port_finder.h"

#include <array>
#include <string>
#include <vector>

class TIniFile;

// "串口一" to "串口八" in GBK, for ports 1 to 8.
const std::vector<std::string>& portNames();

// The port number the selector's text names, byte for byte; 0 for any other text.
int portNumberOfName(const std::string& Text);

using TPortTable = std::array<std::string, PortCount>;

// The device path of ports 1 to 8 (index 0 to 7), worked out once, at start-up:
//  - a [ports] entry (keys COM1 to COM8) keeps its number; a relative path is taken from the
//    folder of the file that holds it, not from the working directory;
//  - each other number takes the next serial device found under Roots;
//  - numbers left over are <Roots.dev>/ttyS<n-1>.
TPortTable portTableFromIni(const TIniFile& Ini, const DeviceRoots& Roots);

// Port numbers mapped through Table; a number outside 1..8 is <DevRoot>/ttyS<n-1>.
TPortResolver portResolverOf(TPortTable Table, const std::string& DevRoot);
