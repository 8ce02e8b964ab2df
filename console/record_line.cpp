/*
 * Joins the three fields into one GBK line: each label, converted from UTF-8 once on first use,
 * comes before its field; commas separate the fields and CR LF ends the line.
 */
#include "record_line.h"

#include "gbk_text.h"

std::string recordLine(const std::string& TimeText, const std::string& BalanceNumber,
                       const std::string& WeightText) {
    static const std::string timeField = utf8ToGbk("测量时间:");
    static const std::string balanceField = utf8ToGbk("天平编号=");
    static const std::string weightField = utf8ToGbk("重量:");
    return timeField + TimeText + "," + balanceField + BalanceNumber + "," + weightField +
           WeightText + "\r\n";
}
