// The package layer set up for the balance link's frames, as the device component's design does.
#pragma once

#include "Tcommpkg.h"
#include "frame_format.h"

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline void useBalanceFrames(TCommPackage& layer) {
    layer.fSetPackageType(cptFrameHeadTail);
    layer.fSetFrameHead(BalanceFrameHead);
    layer.fSetFrameTail(BalanceFrameTail);
    layer.fSetFrameCtrl(BalanceFrameCtrl);
    layer.fSetDoubleFrameMark(false);
}

// A payload between the balance link's head and tail; it must hold no frame byte.
inline Bytes frameOf(const Bytes& payload) {
    Bytes f{BalanceFrameHead};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(BalanceFrameTail);
    return f;
}
