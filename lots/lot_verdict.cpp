/*
 * Judges a prepackage lot from its captures. tareFor averages the empty-package weighings when the
 * tare is averaged. judgeLot picks the first or the combined sample by the sampling plan, counts
 * T1 and T2 shortfalls and checks the mean against Qn − k·s. Mean, deviation and the mean
 * criterion come from exact integer sums of each net's distance from Qn, in units of the finest
 * scale present and held in 128-bit integers. Floating point enters through k and the final
 * comparison; verdictJson then writes settings, figures and reasons in a fixed member order.
 */
#include "lot_verdict.h"

#include "t_quantile.h"
#include "tolerable_error.h"

#include <algorithm>
#include <cmath>

namespace {

// Wide holds products of two 64-bit unit counts, such as a squared distance or a count times a sum
// of squares.
__extension__ typedef __int128 Wide;

Wide tenTo(int Power) {
    Wide value = 1;
    for (int i = 0; i < Power; ++i)
        value *= 10;
    return value;
}

// Units of Value at Scale, which is at least Value's own.
Wide unitsAt(const DecimalQuantity& Value, int Scale) {
    // Example: 12.3, which is 123 units at scale 1, taken at scale 3 gives 123 × 100 = 12300.
    return Wide(Value.units()) * tenTo(Scale - Value.scale());
}

// Numerator / Denominator (positive) rounded half away from zero.
Wide roundedQuotient(Wide Numerator, Wide Denominator) {
    // C++ division truncates toward zero and the remainder takes the numerator's sign, so the
    // remainder's magnitude is compared. 7/2 gives 3 remainder 1, twice is 2 >= 2, result 4; −7/2
    // gives −3 remainder −1, result −4.
    const Wide quotient = Numerator / Denominator;
    const Wide remainder = Numerator % Denominator;
    const Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
    return twice >= Denominator ? quotient + (Numerator < 0 ? -1 : 1) : quotient;
}

std::optional<DecimalQuantity> quantity(Wide Units, int Scale) {
    // The wide value is range-checked before narrowing, so an overlarge figure gives nothing
    // instead of a wrapped count.
    if (Units > INT64_MAX || Units < INT64_MIN)
        return std::nullopt;
    return DecimalQuantity::fromUnits(static_cast<std::int64_t>(Units), Scale);
}

std::optional<DecimalQuantity> fromDouble(long double Value, int Scale, bool Up) {
    // Up rounds toward +∞, so a limit shown at Scale is never below the computed one; otherwise it
    // rounds to nearest. 9e18 lies under the int64 range, so the cast cannot overflow.
    const long double scaled = Value * static_cast<long double>(tenTo(Scale));
    const long double rounded = Up ? std::ceil(scaled) : std::round(scaled);
    if (!std::isfinite(rounded) || std::fabs(rounded) > 9e18L)
        return std::nullopt;
    return DecimalQuantity::fromUnits(static_cast<std::int64_t>(rounded), Scale);
}

// The sums of a sample's distances from Qn, exactly, in units of 10^-scale.
struct Sums {
    // The finest scale among Qn and the nets, so that every distance is a whole number of units.
    int scale = 0;
    std::uint64_t count = 0;
    Wide sum = 0;
    Wide squares = 0;
    // Cleared once any square or running sum overflowed; spread then refuses these sums.
    bool exact = true;
};

Sums sumsOf(const std::vector<const LotCapture*>& Sample, const DecimalQuantity& Nominal) {
    Sums sums;
    sums.scale = Nominal.scale();
    for (const LotCapture* capture : Sample)
        sums.scale = std::max(sums.scale, capture->net.scale());
    // The common scale must be known before any distance is converted, hence the two passes.
    const Wide nominal = unitsAt(Nominal, sums.scale);
    for (const LotCapture* capture : Sample) {
        const Wide distance = unitsAt(capture->net, sums.scale) - nominal;
        Wide square = 0;
        // An overflow in the square or either sum marks the sums inexact; count still advances so
        // it reports the sample size.
        if (__builtin_mul_overflow(distance, distance, &square) ||
            __builtin_add_overflow(sums.squares, square, &sums.squares) ||
            __builtin_add_overflow(sums.sum, distance, &sums.sum))
            sums.exact = false;
        ++sums.count;
    }
    return sums;
}

// n·Σd² − (Σd)², that is n(n−1)·s² in squared units; nothing when it does not fit.
std::optional<Wide> spread(const Sums& S) {
    // Exact in integers. For distances 1 and 3: n = 2, Σd² = 10 and Σd = 4, giving 2·10 − 16 = 4,
    // which is n(n−1)s² with s² = 2.
    Wide product = 0;
    Wide square = 0;
    if (!S.exact || __builtin_mul_overflow(Wide(S.count), S.squares, &product) ||
        __builtin_mul_overflow(S.sum, S.sum, &square))
        return std::nullopt;
    return product - square;
}

long double deviationOf(const Sums& S) {
    const std::optional<Wide> q = spread(S);
    if (!q || S.count < 2)
        return NAN;
    const long double n = static_cast<long double>(S.count);
    // s = √(spread / (n(n−1))) in units, divided by 10^scale to return to the nets' unit.
    return std::sqrt(static_cast<long double>(*q) / (n * (n - 1))) /
           static_cast<long double>(tenTo(S.scale));
}

// x̄ >= Qn − k·s, decided on the exact sums: with D = Σ(Qn − x), it holds when D <= 0, else
// when D²(n−1) <= k²·n·(nΣd² − (Σd)²). Only k, from the t distribution, is not exact.
bool meanHolds(const Sums& S, bool WholeLot) {
    // shortfall is D = Σ(Qn − x); zero or less means x̄ >= Qn, which holds whatever k·s is.
    const Wide shortfall = -S.sum;
    if (shortfall <= 0)
        return true;
    // A whole lot gets no k·s allowance, and below two packages there is no deviation, so any
    // shortfall fails.
    if (WholeLot || S.count < 2)
        return false;
    const std::optional<Wide> q = spread(S);
    if (!q)
        return false;
    const long double k = kFactor(static_cast<int>(S.count));
    const long double n = static_cast<long double>(S.count);
    // Squaring D/n <= k·s with s² = spread/(n(n−1)) and multiplying by n²(n−1) gives this; the
    // scale appears squared on both sides and cancels.
    const long double left =
        static_cast<long double>(shortfall) * static_cast<long double>(shortfall) * (n - 1);
    return left <= k * k * n * static_cast<long double>(*q);
}

std::string withUnit(const DecimalQuantity& Value, MassUnit Unit) {
    return Value.text() + " " + std::string(massUnitText(Unit));
}

// "平均值 498.7 g 低于 499.1 g", with digits enough that the two texts differ as the values do.
std::string meanReason(const Sums& S, const DecimalQuantity& Nominal, long double Limit,
                       bool ExactLimit, MassUnit Unit) {
    const Wide nominal = unitsAt(Nominal, S.scale);
    // Adds digits until the rounded mean shows below the shown limit, at most four extra. Example:
    // mean 499.05 and limit 499.1 at scale 1; the mean rounds to 499.1, not below, so one more
    // digit gives 499.05 < 499.10.
    for (int extra = 0;; ++extra) {
        const int scale = S.scale + extra;
        const Wide factor = tenTo(extra);
        // Mean in units at this scale: (n·Qn + Σd)·10^extra / n, rounded.
        const auto mean = quantity(
            roundedQuotient((nominal * Wide(S.count) + S.sum) * factor, Wide(S.count)), scale);
        // A whole lot's limit is Qn itself, shown exactly; otherwise Qn − k·s is rounded up at
        // this scale.
        const auto limit = ExactLimit ? Nominal.withScale(scale) : fromDouble(Limit, scale, true);
        // When a figure does not fit in 64 bits, the reason falls back to words without numbers.
        if (!mean || !limit)
            return "平均值低于下限";
        if (*mean < *limit || extra == 4)
            return "平均值 " + withUnit(*mean, Unit) + " 低于 " + withUnit(*limit, Unit);
    }
}

std::string countReason(std::string_view Zone, std::uint64_t Count, std::uint64_t Allowed) {
    return std::string(Zone) + " " + std::to_string(Count) + " 件，多于 " +
           std::to_string(Allowed) + " 件";
}

} // namespace

std::string lotStateText(LotState State) {
    switch (State) {
    case LotState::needTare:
        return "测定皮重中";
    case LotState::needMore:
        return "抽样中";
    case LotState::needSecondSample:
        return "需要第二样本";
    case LotState::accepted:
        return "合格";
    case LotState::rejected:
        return "不合格";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::optional<DecimalQuantity> tareFor(const LotSettings& Settings,
                                       const std::vector<LotCapture>& Captures) {
    switch (Settings.tareMethod) {
    case TareMethod::none:
        return DecimalQuantity();
    case TareMethod::fixed:
        return Settings.fixedTare;
    case TareMethod::averaged:
        break;
    }
    const std::vector<const LotCapture*> empties = countedCaptures(Captures, CaptureKind::tare);
    // Also nothing when there are no empties at all, even with tareSamples zero, so the average
    // never divides by zero.
    if (empties.size() < static_cast<std::size_t>(Settings.tareSamples) || empties.empty())
        return std::nullopt;
    // One digit more than the readings: an average of ten is then exact.
    int scale = 0;
    for (const LotCapture* capture : empties)
        scale = std::max(scale, capture->gross.scale());
    Wide sum = 0;
    for (const LotCapture* capture : empties)
        sum += unitsAt(capture->gross, scale);
    // Sum × 10 over the count, one digit finer. Example: 12.3, 12.4 and 12.4 give 371 tenths; 3710
    // / 3 = 1236.67 rounds to 1237 hundredths, 12.37.
    return quantity(roundedQuotient(sum * 10, Wide(empties.size())), scale + 1);
}

LotVerdict judgeLot(const LotSettings& Settings, const std::vector<LotCapture>& Captures) {
    LotVerdict verdict;
    verdict.plan = planFor(Settings.plan, Settings.lotSize);
    verdict.tolerance = tolerableError(Settings.nominal, Settings.unit).value_or(DecimalQuantity());
    for (const LotCapture& capture : Captures)
        verdict.figures.voided += capture.voided ? 1 : 0;

    if (Settings.tareMethod == TareMethod::averaged) {
        verdict.averageTare = tareFor(Settings, Captures);
        if (!verdict.averageTare) {
            verdict.state = LotState::needTare;
            // The configured count less the tare weighings counted so far.
            verdict.stillNeeded = static_cast<std::uint64_t>(Settings.tareSamples) -
                                  countedCaptures(Captures, CaptureKind::tare).size();
            return verdict;
        }
    }

    const SamplingPlan& plan = verdict.plan;
    const std::vector<const LotCapture*> packages = countedCaptures(Captures, CaptureKind::package);
    // Which sample decides: the first, or both together once a double plan asked for more.
    const auto shortfalls = [&](std::size_t Size, std::uint64_t& T1, std::uint64_t& T2) {
        T1 = T2 = 0;
        for (std::size_t i = 0; i < Size; ++i) {
            const PackageZone zone =
                packageZone(packages[i]->net, Settings.nominal, verdict.tolerance);
            // T1 counts every package that is not good, so a T2 shortfall is counted in both.
            T1 += zone != PackageZone::good ? 1 : 0;
            T2 += zone == PackageZone::t2Short ? 1 : 0;
        }
    };
    std::uint64_t firstSize = plan.sampleSize;
    std::size_t judged = std::min<std::size_t>(packages.size(), firstSize);
    std::uint64_t t1 = 0;
    std::uint64_t t2 = 0;
    shortfalls(judged, t1, t2);
    bool secondStage = false;
    // The second stage opens with a complete first sample of a double plan, no T2 shortfall and T1
    // strictly between accept and reject. Example: 300 packages under the double plan sample 30,
    // accept at 1 and reject at 3, so T1 = 2 asks for 60 in all.
    if (packages.size() >= firstSize && plan.hasSecondSample && t2 == 0 && t1 > plan.acceptAtMost &&
        t1 < plan.rejectAtLeast) {
        secondStage = true;
        judged = std::min<std::size_t>(packages.size(), plan.combinedSize);
        shortfalls(judged, t1, t2);
    }

    // Only the first judged packages, in capture order, enter the sums; later ones beyond the
    // stage's size are not counted.
    const std::vector<const LotCapture*> sample(packages.begin(), packages.begin() + judged);
    const Sums sums = sumsOf(sample, Settings.nominal);
    LotFigures& figures = verdict.figures;
    figures.counted = judged;
    figures.t1Short = t1;
    figures.t2Short = t2;
    const long double deviation = deviationOf(sums);
    const long double k = kFactor(static_cast<int>(sums.count));
    // Qn as long double, for the floating limit Qn − k·s.
    const long double nominal = static_cast<long double>(unitsAt(Settings.nominal, sums.scale)) /
                                static_cast<long double>(tenTo(sums.scale));
    // Mean shown one digit finer: (n·Qn + Σd)·10 / n. Example: Qn 500.0 (5000 tenths), n = 3 and
    // Σd = −4 give 149960 / 3 = 49986.67, rounded to 49987, that is 499.87.
    if (judged > 0)
        figures.mean = quantity(
            roundedQuotient((unitsAt(Settings.nominal, sums.scale) * Wide(judged) + sums.sum) * 10,
                            Wide(judged)),
            sums.scale + 1);
    // Deviation and limit need two packages and sums that fitted; deviationOf returns NaN
    // otherwise.
    if (judged > 1 && std::isfinite(deviation)) {
        figures.standardDeviation = fromDouble(deviation, sums.scale + 1, false);
        // A whole lot's limit is Qn itself, matching meanHolds, which allows no k·s there.
        figures.meanLimit = plan.wholeLot ? std::optional<DecimalQuantity>(Settings.nominal)
                                          : fromDouble(nominal - k * deviation, sums.scale, true);
    }

    const std::uint64_t needed = secondStage ? plan.combinedSize : firstSize;
    // A T2 shortfall rejects the lot at once: no further sample could make up for it.
    if (t2 == 0 && judged < needed) {
        verdict.state = secondStage ? LotState::needSecondSample : LotState::needMore;
        // Counted toward the current stage: once the second stage opens, it is combinedSize less
        // those judged.
        verdict.stillNeeded = needed - judged;
        return verdict;
    }

    if (t2 > 0)
        verdict.reasons.push_back("T2 不足 " + std::to_string(t2) + " 件");
    if (secondStage && t1 > plan.combinedAcceptAtMost)
        verdict.reasons.push_back(countReason("T1 不足", t1, plan.combinedAcceptAtMost));
    else if (!secondStage && t1 >= plan.rejectAtLeast)
        verdict.reasons.push_back(countReason("T1 不足", t1, plan.rejectAtLeast - 1));
    // The mean is judged only on a complete sample; an early T2 rejection reports the counts
    // alone.
    if (judged == needed && !meanHolds(sums, plan.wholeLot))
        verdict.reasons.push_back(meanReason(sums, Settings.nominal, nominal - k * deviation,
                                             plan.wholeLot, Settings.unit));
    // Any reason rejects; with none, the complete sample accepts.
    verdict.state = verdict.reasons.empty() ? LotState::accepted : LotState::rejected;
    return verdict;
}

std::string verdictJson(std::int64_t LotId, const LotSettings& Settings, const LotVerdict& Verdict,
                        const std::string& Closed, const std::string& CapturesDigest) {
    JsonMembers members{{"lot", jsonNumber(LotId)}};
    for (auto& member : settingsMembers(Settings))
        members.push_back(std::move(member));
    const LotFigures& figures = Verdict.figures;
    members.emplace_back("T", jsonString(Verdict.tolerance.text()));
    members.emplace_back("counted", jsonNumber(static_cast<std::int64_t>(figures.counted)));
    members.emplace_back("voided", jsonNumber(static_cast<std::int64_t>(figures.voided)));
    members.emplace_back("t1", jsonNumber(static_cast<std::int64_t>(figures.t1Short)));
    members.emplace_back("t2", jsonNumber(static_cast<std::int64_t>(figures.t2Short)));
    if (figures.mean)
        members.emplace_back("mean", jsonString(figures.mean->text()));
    if (figures.standardDeviation)
        members.emplace_back("s", jsonString(figures.standardDeviation->text()));
    members.emplace_back("verdict", jsonString(lotStateText(Verdict.state)));
    std::string reasons = "[";
    for (const std::string& reason : Verdict.reasons)
        reasons += (reasons.size() > 1 ? "," : "") + jsonString(reason);
    members.emplace_back("reasons", reasons + "]");
    members.emplace_back("closed", jsonString(Closed));
    members.emplace_back("sha256", jsonString(CapturesDigest));
    return jsonObject(members);
}
