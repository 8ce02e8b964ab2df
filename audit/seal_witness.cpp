/*
 * Turns a seal notice into one JSON object, with epoch and line as numbers and the head digest as
 * hex.
 */
#include "seal_witness.h"

#include "json_text.h"

std::string sealNoticeJson(const SealNotice& Notice) {
    return jsonObject({{"epoch", jsonNumber(static_cast<std::int64_t>(Notice.epoch))},
                       {"time", jsonString(Notice.time)},
                       {"file", jsonString(Notice.file)},
                       {"line", jsonNumber(static_cast<std::int64_t>(Notice.line))},
                       {"head", jsonString(toHex(Notice.head))}});
}
