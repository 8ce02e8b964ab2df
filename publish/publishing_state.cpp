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
