/*
 * Checks that publishingFieldText turns each combination of PublishingState flags and counts into
 * the expected status-bar text. Most cases copy a connected state and change one field. The
 * returned GBK text is converted to UTF-8 before it is compared with the literals.
 */
#include "publishing_state.h"

#include "gbk_text.h"

#include <gtest/gtest.h>

// The status bar's field: what matters most first, counts grouped by thousands.
TEST(PublishingField, SaysTheStateInAFewCharacters) {
    struct Case {
        PublishingState state;
        const char* shown;
    };
    PublishingState connected;
    connected.connected = true;
    PublishingState lagging = connected;
    lagging.pending = 1234;
    PublishingState inPassing = connected;
    inPassing.pending = PendingInPassing;
    PublishingState away;
    away.pending = 1234567;
    // Copies away, so it still has 1,234,567 pending; the expected text shows the disk-full
    // message wins over the pending count.
    PublishingState full = away;
    full.inMemory = 1900;
    full.diskFull = true;
    PublishingState noSpool = connected;
    // Memory count without diskFull gives the cannot-spool wording instead.
    noSpool.inMemory = 999;
    PublishingState elsewhere;
    elsewhere.heldElsewhere = true;
    const Case cases[] = {
        {connected, "发布：正常"},
        {inPassing, "发布：正常"},
        {lagging, "发布：待发 1,234"},
        {away, "发布：待发 1,234,567"},
        {PublishingState{}, "发布：未连接"},
        {full, "发布：磁盘已满，内存中 1,900 条"},
        {noSpool, "发布：无法暂存，内存中 999 条"},
        {elsewhere, "发布：另一程序占用"},
    };
    // publishingFieldText returns GBK, so each result is converted before comparing.
    for (const auto& c : cases)
        EXPECT_EQ(gbkToUtf8(publishingFieldText(c.state)), c.shown);
}
