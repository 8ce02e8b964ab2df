#include "seq_store.h"

#include "whole_io.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Above any number an earlier run can have reached at a few readings a second: used when the
// file is garbled, so that numbers still never repeat.
std::uint64_t clockFloor() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace

SeqStore::SeqStore(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        next_ = 1;
        blockEnd_ = 1;
        return;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::uint64_t stored = 0;
    const auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), stored);
    if (ec != std::errc() || at != text.data() + text.size() || stored == 0) {
        stored = clockFloor();
        problem_ = "seq 文件 " + path_ + " 内容无效，从 " + std::to_string(stored) + " 继续";
    }
    next_ = stored;
    blockEnd_ = stored;
}

std::uint64_t SeqStore::next() {
    if (next_ == blockEnd_ && !reserve(next_ + BlockSize))
        return 0;
    return next_++;
}

bool SeqStore::reserve(std::uint64_t blockEnd) {
    // The new block's start must be on disk, the rename included, before a number of it goes out.
    if (const int failure = replaceFileWhole(path_, std::to_string(blockEnd) + "\n")) {
        problem_ = "无法写入 seq 文件 " + path_ + "：" + std::strerror(failure);
        return false;
    }
    blockEnd_ = blockEnd;
    return true;
}
