/*
 * Builds and splits record-file lines, whose field labels are GBK bytes converted once from UTF-8
 * on first use. recordLine joins the labels, the fields and a CR LF, and passes only the weight
 * through recordableText; splitRecordLine looks for the same labels in order and returns views of
 * the bytes between them.
 */
#include "record_line.h"

#include "gbk_text.h"

namespace {

const std::string& timeField() {
    // A function-local static: converted on the first call only, and its initialisation is
    // thread-safe.
    static const std::string text = utf8ToGbk("测量时间:");
    return text;
}

const std::string& balanceField() {
    static const std::string text = utf8ToGbk(",天平编号=");
    return text;
}

const std::string& weightField() {
    static const std::string text = utf8ToGbk(",重量:");
    return text;
}

bool isControl(unsigned char Byte) {
    return Byte < 0x20 || Byte == 0x7F;
}

// A pair that the GBK table holds; the converter is the judge, so a reader of the file decodes
// what is kept.
bool isGbkPair(std::string_view Pair) {
    static const std::string replacement = "\xEF\xBF\xBD";
    // A pair is accepted only when its conversion holds no replacement sequence.
    return gbkToUtf8(Pair).find(replacement) == std::string::npos;
}

} // namespace

std::string recordableText(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(Text[i]);
        if (byte < 0x80) {
            // ASCII bytes are kept; control bytes become '?' so the line cannot end early.
            out.push_back(isControl(byte) ? '?' : Text[i]);
        } else if (i + 1 < Text.size() && isGbkPair(Text.substr(i, 2))) {
            // The trail byte is consumed with its lead, so a trail byte that looks like ASCII is
            // never judged on its own.
            out.append(Text.substr(i, 2));
            ++i;
        } else {
            // A lead byte at the very end, or one whose pair the table lacks, becomes a single
            // '?', and the next byte is judged afresh.
            out.push_back('?');
        }
    }
    return out;
}

std::string recordLine(const std::string& TimeText, const std::string& BalanceNumber,
                       const std::string& WeightText) {
    return timeField() + TimeText + balanceField() + BalanceNumber + weightField() +
           recordableText(WeightText) + "\r\n";
}

std::optional<RecordLineFields> splitRecordLine(std::string_view Line) {
    // substr clamps, so a line shorter than the label compares unequal instead of throwing.
    if (Line.substr(0, timeField().size()) != timeField())
        return std::nullopt;
    Line.remove_prefix(timeField().size());
    const std::size_t balanceAt = Line.find(balanceField());
    if (balanceAt == std::string_view::npos)
        return std::nullopt;
    // The weight label is searched only after the balance label, so the time is everything before
    // the first balance label.
    const std::size_t weightAt = Line.find(weightField(), balanceAt + balanceField().size());
    if (weightAt == std::string_view::npos)
        return std::nullopt;
    RecordLineFields out;
    out.time = Line.substr(0, balanceAt);
    const std::size_t balanceStart = balanceAt + balanceField().size();
    out.balance = Line.substr(balanceStart, weightAt - balanceStart);
    // The weight is the rest of the line, labels or commas included.
    out.weight = Line.substr(weightAt + weightField().size());
    return out;
}
