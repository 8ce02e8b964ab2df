// Which serial devices a machine has, and which device each of the eight port numbers leads to.
// Reads directory entries, symbolic links and sysfs attributes only: no device is ever opened,
// since opening a tty can disturb it (a console, a modem that answers DTR).
#pragma once

#include "Comm32.h"

#include <array>
#include <map>
#include <string>
#include <vector>

// Where the finder looks; other roots let tests build a machine in a temporary folder.
struct DeviceRoots {
    std::string dev = DefaultDeviceRoot;
    std::string sys = "/sys";
};

inline constexpr int PortCount = 8;

// The serial devices present now, in the order free port numbers take them:
//  1. USB adapters by their stable names, <dev>/serial/by-id/* sorted by name (the by-id path,
//     which survives re-plugging into another socket); a name whose device is gone is left out;
//  2. <dev>/ttyUSB<N>, then <dev>/ttyACM<N>, each by number, that no by-id name leads to (a
//     machine without udev has no by-id folder);
//  3. built-in UARTs with hardware behind them: <dev>/ttyS<N>, by number, whose
//     <sys>/class/tty/ttyS<N>/type holds a UART type other than 0 (unknown). The kernel makes
//     nodes for many more ttyS than a PC has; the phantoms have type 0.
std::vector<std::string> findSerialDevices(const DeviceRoots& Roots);

// The device path of each port number, ports 1 to 8 at index 0 to 7.
//  - Entries (port number to path, as resolveEntryPath gives them) keep their numbers; an empty
//    path or a number outside 1..8 counts as no entry.
//  - Each other number, in order, takes the next of Found that no entry names, by path or by
//    being the same file (an entry may name /dev/ttyUSB0 where Found has its by-id name).
//  - Numbers left over lead where they lead without a finder: defaultPortPath(n, DevRoot).
std::array<std::string, PortCount> buildPortTable(const std::map<int, std::string>& Entries,
                                                  const std::vector<std::string>& Found,
                                                  const std::string& DevRoot = DefaultDeviceRoot);

// A path from the settings file as the program means it: a relative one is taken from
// BaseFolder (the program's folder, where the settings file lies), not from the working
// directory. An absolute or empty path is returned as it is.
std::string resolveEntryPath(const std::string& Path, const std::string& BaseFolder);
