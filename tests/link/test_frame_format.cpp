// Encoding payloads into frames and reading frames back out of a byte stream.
#include "frame_format.h"
#include "reference_receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the link's frame format with head 0x11, tail 0x13 and escape 0x12. Every worked example
// below depends on these values, and packageSize is the most payload bytes a frame carries.
FrameFormat linkFormat(bool doubleMark = false, std::uint32_t packageSize = 4096) {
    return FrameFormat{0x11, 0x13, 0x12, doubleMark, packageSize};
}

Bytes encode(const Bytes& payload, const FrameFormat& fmt) {
    // The input package is a header followed by the payload. The header's length field is what
    // _EncodePackage reads to learn how many payload bytes to frame.
    std::vector<std::uint8_t> src(TCommPackageHead::HeaderSize + payload.size());
    TCommPackageHead in{src.data()};
    in.SetLength(static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), in.Data());
    // Sized for the longest frame packageSize allows, so the worst case cannot overrun. For 16
    // bytes that all need escaping with doubled marks, that is 2 heads + 32 + 2 tails = 36 bytes.
    std::vector<std::uint8_t> dst(TCommPackageHead::HeaderSize + maxFrameLength(fmt.packageSize));
    TCommPackageHead out{dst.data()};
    const std::uint32_t n = _EncodePackage(out, in, fmt);
    // The returned count must match the length written into the output header, since callers of
    // the layer may read either one.
    EXPECT_EQ(n, out.Length());
    return Bytes(out.Data(), out.Data() + n);
}

// Feeds the reads one after another through one receiver; returns every finished payload.
std::vector<Bytes> decode(const std::vector<Bytes>& reads, const FrameFormat& fmt) {
    // The state and the payload buffer outlive each read. A frame split over reads is therefore
    // finished by a later call, as the "ctrl at the end of one read" case needs.
    FrameReceiverState state;
    std::vector<std::uint8_t> payload(fmt.packageSize);
    std::vector<Bytes> frames;
    for (const Bytes& r : reads)
        feedFrameBytes(
            state, payload.data(), fmt, r.data(), r.size(),
            [&](const std::uint8_t* p, std::uint32_t n) { frames.emplace_back(p, p + n); });
    return frames;
}

// One encoding example: a payload, whether head and tail are doubled, and the exact bytes expected
// on the line.
struct EncodeCase {
    const char* name;
    Bytes payload;
    bool doubleMark;
    Bytes frame;
};

TEST(FrameEncode, WorkedExamples) {
    const std::vector<EncodeCase> cases = {
        {"command s to balance 1", {0x01, 0x73}, false, {0x11, 0x01, 0x73, 0x13}},
        {"balance 17 escapes the head", {0x11, 0x74}, false, {0x11, 0x12, 0x11, 0x74, 0x13}},
        {"ctrl and tail escaped", {0x12, 0x13}, false, {0x11, 0x12, 0x12, 0x12, 0x13, 0x13}},
        {"acknowledge", {0x06}, false, {0x11, 0x06, 0x13}},
        {"NUL passes as it is", {0x00}, false, {0x11, 0x00, 0x13}},
        {"empty payload", {}, false, {0x11, 0x13}},
        {"doubled marks", {0x01, 0x73}, true, {0x11, 0x11, 0x01, 0x73, 0x13, 0x13}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.payload, linkFormat(c.doubleMark)), c.frame) << c.name;
}

// With packageSize 3 only 01 02 11 are framed. 0x11 is escaped to 12 11, and 04 05 never reach the
// line.
TEST(FrameEncode, PayloadIsCutAtPackageSize) {
    const Bytes payload = {0x01, 0x02, 0x11, 0x04, 0x05};
    EXPECT_EQ(encode(payload, linkFormat(false, 3)), (Bytes{0x11, 0x01, 0x02, 0x12, 0x11, 0x13}));
}

TEST(FrameEncode, WorstCaseFitsTheLongestFrame) {
    // Sixteen escape bytes make every payload byte take two bytes on the line, the largest a
    // 16-byte payload can grow.
    const Bytes payload(16, 0x12);
    const Bytes frame = encode(payload, linkFormat(true, 16));
    EXPECT_EQ(frame.size(), maxFrameLength(16));
}

// All 256 values include head, tail and escape. With the default size of 4096 nothing is cut, so
// exactly one payload equal to the input must come back.
TEST(FrameEncode, EveryByteValueRoundTrips) {
    Bytes payload;
    for (int b = 0; b < 256; ++b)
        payload.push_back(static_cast<std::uint8_t>(b));
    for (bool doubleMark : {false, true}) {
        const auto fmt = linkFormat(doubleMark);
        EXPECT_EQ(decode({encode(payload, fmt)}, fmt), std::vector<Bytes>{payload});
    }
}

struct DecodeCase {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Bytes> frames;
};

TEST(FrameDecode, ReadingExamples) {
    const std::vector<DecodeCase> cases = {
        {"escaped head in payload", {{0x11, 0x12, 0x11, 0x74, 0x13}}, {{0x11, 0x74}}},
        {"second head drops what was gathered", {{0x11, 0x05, 0x11, 0x06, 0x13}}, {{0x06}}},
        {"ctrl at the end of one read escapes the next",
         {{0x11, 0x01, 0x12}, {0x13, 0x02, 0x13}},
         {{0x01, 0x13, 0x02}}},
        {"empty frame", {{0x11, 0x13}}, {{}}},
        {"doubled marks read like single ones",
         {{0x11, 0x11, 0x01, 0x73, 0x13, 0x13}},
         {{0x01, 0x73}}},
        {"bytes outside a frame and a lone tail are ignored",
         {{0x05, 0x13, 0x07, 0x11, 0x06, 0x13, 0x08}},
         {{0x06}}},
        {"escaped head outside a frame begins nothing",
         {{0x12, 0x11, 0x05, 0x13, 0x11, 0x06, 0x13}},
         {{0x06}}},
        {"frame split over single-byte reads", {{0x11}, {0x06}, {0x13}}, {{0x06}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.reads, linkFormat()), c.frames) << c.name;
}

// With packageSize 4 the six-byte frame yields 1 2 3 4. Its overflow must not spill into the frame
// that follows, which still yields 9.
TEST(FrameDecode, LongFrameYieldsItsFirstPackageSizeBytes) {
    const auto fmt = linkFormat(false, 4);
    EXPECT_EQ(decode({{0x11, 1, 2, 3, 4, 5, 6, 0x13, 0x11, 9, 0x13}}, fmt),
              (std::vector<Bytes>{{1, 2, 3, 4}, {9}}));
}

// What a frame took on the line, head to tail, as a reader learns it; 0 for a frame that says
// nothing about the next ones.
TEST(FrameDecode, FramesTellTheirBytesOnTheLine) {
    // lineBytes holds, for each delivered frame, the count the receiver reports in its third
    // callback argument. For the weight reply that is head + 11 payload bytes + tail = 13.
    struct Case {
        const char* name;
        std::vector<Bytes> reads;
        FrameFormat fmt;
        std::vector<std::uint32_t> lineBytes;
        std::uint32_t openFrameBytes; // of a frame still open after the last read
    };
    const Bytes weight{0x11, '+', '0', '0', '1', '2', '.', '3', '4', '5', '6', 'g', 0x13};
    const std::vector<Case> cases = {
        {"weight reply", {weight}, linkFormat(), {13}, 0},
        {"escapes count", {{0x11, 0x12, 0x11, 0x74, 0x13}}, linkFormat(), {5}, 0},
        {"noise outside frames does not",
         {{0x05, 0x13, 0x11, 0x06, 0x13, 0x08}},
         linkFormat(),
         {3},
         0},
        {"doubled head counts, the second tail is outside",
         {{0x11, 0x11, 0x01, 0x73, 0x13, 0x13}},
         linkFormat(true),
         {5},
         0},
        {"split over single-byte reads",
         {{0x11}, {0x06}, {0x13}, {0x11}, {0x07}},
         linkFormat(),
         {3},
         2},
        {"back to back, the second left open",
         {{0x11, 0x01, 0x13, 0x11, 0x02, 0x03}},
         linkFormat(),
         {3},
         3},
        {"restart after payload is odd", {{0x11, 0x05, 0x11, 0x06, 0x13}}, linkFormat(), {0}, 0},
        {"restart in a later read is odd",
         {{0x11, 0x05}, {0x11, 0x06, 0x13}},
         linkFormat(),
         {0},
         0},
        {"over the package size is odd",
         {{0x11, 1, 2, 3, 4, 5, 0x13}},
         linkFormat(false, 4),
         {0},
         0},
        {"the frame after an odd one is learned again",
         {{0x11, 0x05, 0x11, 0x06, 0x13, 0x11, 0x07, 0x13}},
         linkFormat(),
         {0, 3},
         0},
    };
    for (const Case& c : cases) {
        FrameReceiverState state;
        Bytes payload(c.fmt.packageSize);
        std::vector<std::uint32_t> lineBytes;
        for (const Bytes& r : c.reads)
            feedFrameBytes(state, payload.data(), c.fmt, r.data(), r.size(),
                           [&](const std::uint8_t*, std::uint32_t, std::uint32_t line) {
                               lineBytes.push_back(line);
                           });
        EXPECT_EQ(lineBytes, c.lineBytes) << c.name;
        // After the single-byte reads, the open frame 0x11 0x07 has cost 2 line bytes. That count
        // must remain in the state for the next read to go on from.
        EXPECT_EQ(state.frameBytes, c.openFrameBytes) << c.name;
    }
}

// A reference encoder that works one byte at a time. It cuts at packageSize, puts the escape byte
// before any byte equal to head, tail or escape, and doubles only the outer head and tail. A byte
// matching several marks is escaped once.
Bytes encodeByteByByte(const Bytes& payload, const FrameFormat& fmt) {
    Bytes frame;
    if (fmt.doubleMark)
        frame.push_back(fmt.head);
    frame.push_back(fmt.head);
    for (std::size_t i = 0; i < payload.size() && i < fmt.packageSize; ++i) {
        const std::uint8_t b = payload[i];
        if (b == fmt.head || b == fmt.tail || b == fmt.ctrl)
            frame.push_back(fmt.ctrl);
        frame.push_back(b);
    }
    if (fmt.doubleMark)
        frame.push_back(fmt.tail);
    frame.push_back(fmt.tail);
    return frame;
}

// Random frame bytes (sometimes sharing a value), package sizes around the 16-byte blocks the
// search works in, and streams of ordinary runs of any length mixed with frame bytes.
struct StreamMaker {
    // A fixed seed makes every run draw the same trials, so a failing trial number can be
    // replayed.
    std::mt19937 rng{20240611};

    // Uniform in 0..n-1. n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // One format in three draws head, tail and escape independently from 0x11..0x13, so two or all
    // three may share a value. The sizes include 0 and values on both sides of 16 and 32.
    FrameFormat format() {
        const std::uint32_t sizes[] = {0, 1, 7, 15, 16, 17, 31, 33, 64, 4096};
        if (below(3) == 0)
            return FrameFormat{std::uint8_t(0x11 + below(3)), std::uint8_t(0x11 + below(3)),
                               std::uint8_t(0x11 + below(3)), below(2) == 1, sizes[below(10)]};
        return FrameFormat{0x11, 0x13, 0x12, below(2) == 1, sizes[below(10)]};
    }

    Bytes stream(const FrameFormat& fmt) {
        Bytes s;
        const int pieces = 1 + below(40);
        for (int i = 0; i < pieces; ++i) {
            // One run in four is 0..79 bytes long, the rest 0..19. Each run holds only bytes from
            // 0x20 to 0x7F, so they never match a mark, and the mark at the end of each piece is
            // the only frame byte.
            const int run = below(4) == 0 ? below(80) : below(20);
            for (int k = 0; k < run; ++k)
                s.push_back(std::uint8_t(0x20 + below(0x60)));
            const std::uint8_t frameBytes[] = {fmt.head, fmt.tail, fmt.ctrl};
            s.push_back(frameBytes[below(3)]);
        }
        return s;
    }

    std::vector<Bytes> split(const Bytes& s) {
        std::vector<Bytes> reads;
        for (std::size_t at = 0; at < s.size();) {
            // Three reads in four take 1..40 bytes and the rest 1..3. The last read is clipped to
            // what remains of the stream.
            const std::size_t n =
                std::min<std::size_t>(s.size() - at, 1 + below(below(4) ? 40 : 3));
            reads.emplace_back(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + n));
            at += n;
        }
        return reads;
    }
};

// After every read, the bulk receiver's whole state and output are checked against the reference
// fed the same bytes singly. A difference is therefore caught at the read boundary where it
// appears.
TEST(FrameDecode, BulkRunsAgreeWithTheReferenceAtEveryReadBoundary) {
    StreamMaker make;
    for (int trial = 0; trial < 3000; ++trial) {
        const FrameFormat fmt = make.format();
        const Bytes stream = make.stream(fmt);
        ReferenceReceiver expected{fmt};
        std::vector<Bytes> expectedFrames;
        std::vector<std::uint32_t> expectedLineBytes;
        FrameReceiverState state;
        Bytes payload(fmt.packageSize);
        std::vector<Bytes> frames;
        std::vector<std::uint32_t> lineBytes;
        for (const Bytes& r : make.split(stream)) {
            feedFrameBytes(state, payload.data(), fmt, r.data(), r.size(),
                           [&](const std::uint8_t* p, std::uint32_t n, std::uint32_t line) {
                               frames.emplace_back(p, p + n);
                               lineBytes.push_back(line);
                           });
            for (std::uint8_t b : r)
                expected.feed(b, [&](const Bytes& p) {
                    expectedFrames.push_back(p);
                    expectedLineBytes.push_back(expected.finishedLineBytes);
                });
            // A frame left open must be gathered, since the next read carries on with it.
            ASSERT_EQ(state.inFrame, expected.inFrame) << "trial " << trial;
            ASSERT_EQ(state.escapePending, expected.escapePending) << "trial " << trial;
            // Only the first state.length bytes of the buffer are gathered payload. Anything
            // beyond them is left over from earlier frames.
            ASSERT_EQ(Bytes(payload.begin(), payload.begin() + state.length), expected.gathered)
                << "trial " << trial;
            ASSERT_EQ(frames, expectedFrames) << "trial " << trial;
            // So must its count of line bytes, which tells a reader how far the frame has to go.
            ASSERT_EQ(state.frameBytes, expected.frameBytes) << "trial " << trial;
            // The reference may keep its odd flag after a frame ends. The receiver's flag must be
            // set only while a frame is open and the reference marks that frame odd.
            ASSERT_EQ(state.oddFrame, expected.inFrame && expected.oddFrame) << "trial " << trial;
            ASSERT_EQ(lineBytes, expectedLineBytes) << "trial " << trial;
        }
    }
}

TEST(FrameEncode, BulkRunsAgreeWithByteByByteEncoding) {
    StreamMaker make;
    for (int trial = 0; trial < 2000; ++trial) {
        const FrameFormat fmt = make.format();
        // The stream maker's mix of runs and frame bytes, used here as a payload.
        const Bytes payload = make.stream(fmt);
        // With packageSize 0, both encoders must give only the head and tail marks.
        EXPECT_EQ(encode(payload, fmt), encodeByteByByte(payload, fmt)) << "trial " << trial;
    }
}

} // namespace
