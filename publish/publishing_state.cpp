/*
 * Builds the statistics window's publishing texts from a PublishingState, composing each in UTF-8
 * and converting the result to GBK at the end.
 */
#include "publishing_state.h"

#include "gbk_text.h"

std::string publishingStateText(const PublishingState& state) {
    std::string text = state.connected
                           ? "发布：已连接"
                           : "发布：未连接（" + std::to_string(state.pending) + " 条待发）";
    if (state.dropped > 0)
        text += "，积压已满，丢弃最早的 " + std::to_string(state.dropped) + " 条";
    return utf8ToGbk(text);
}

namespace {

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t count) {
    std::string digits = std::to_string(count);
    // Commas go in from the right, so earlier positions stay valid: 1234567 has seven digits,
    // giving 1234,567 at 4 and then 1,234,567 at 1; 999 starts at 0 and gets none.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

} // namespace

std::string publishingFieldText(const PublishingState& state) {
    std::string text;
    // The first matching case wins: another program's hold, then memory-only readings, then a
    // connected publisher with up to PendingInPassing pending, shown as normal.
    if (state.heldElsewhere)
        text = "发布：另一程序占用";
    else if (state.inMemory > 0)
        text = std::string(state.diskFull ? "发布：磁盘已满，" : "发布：无法暂存，") + "内存中 " +
               grouped(state.inMemory) + " 条";
    else if (state.connected && state.pending <= PendingInPassing)
        text = "发布：正常";
    else if (state.pending > 0)
        text = "发布：待发 " + grouped(state.pending);
    else
        text = "发布：未连接";
    return utf8ToGbk(text);
}
