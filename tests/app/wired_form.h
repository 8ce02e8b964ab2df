// A test window with the program's parts wired to it, as the program's start does.
#pragma once

#include "window_parts.h"

#include <memory>

template <typename WindowFixture> class Wired : public WindowFixture {
protected:
    void formMade() override { parts = std::make_unique<TWindowParts>(*this->form); }
    // The parts go before the window they follow.
    void TearDown() override {
        parts.reset();
        WindowFixture::TearDown();
    }
    std::unique_ptr<TWindowParts> parts;
};
