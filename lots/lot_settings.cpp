/*
 * Turns the typed LotForm into LotSettings, and LotSettings into JSON members. validate checks
 * every field that the chosen mode and tare method use, and keeps one FieldError per bad field
 * instead of stopping at the first. It hands back settings only when that list is empty. Small
 * helpers trim text, parse bounded whole numbers and non-negative decimals, and supply the display
 * texts that settingsMembers writes.
 */
#include "lot_settings.h"

#include <charconv>

namespace {

// Strips only spaces and tabs from both ends, so a newline stays and then fails the parse; an
// all-blank text comes back empty.
std::string_view trimmed(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
        Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
        Text.remove_suffix(1);
    return Text;
}

// Digits only, within Low..High.
std::optional<std::uint64_t> wholeNumber(std::string_view Text, std::uint64_t Low,
                                         std::uint64_t High) {
    Text = trimmed(Text);
    std::uint64_t value = 0;
    // from_chars takes no sign or spaces and reports overflow as an error, so "-5", "+5" and a
    // value past 64 bits are refused. end must reach the last character, so "12a" is refused too.
    // With Low 10 and High 1000, " 12 " gives 12 and "9" gives nothing.
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (Text.empty() || error != std::errc() || end != Text.data() + Text.size() || value < Low ||
        value > High)
        return std::nullopt;
    return value;
}

std::optional<DecimalQuantity> notNegative(std::string_view Text) {
    const std::optional<DecimalQuantity> value = DecimalQuantity::parse(Text);
    // Zero passes; only a failed parse or a negative value is refused.
    if (!value || value->isNegative())
        return std::nullopt;
    return value;
}

std::string_view tareMethodText(TareMethod Method) {
    switch (Method) {
    case TareMethod::none:
        return "天平已去皮";
    case TareMethod::fixed:
        return "固定皮重";
    case TareMethod::averaged:
        return "平均皮重";
    }
    // Reached only for a value outside the three enumerators, such as one cast from a stored
    // integer.
    return "";
}

} // namespace

LotFormCheck validate(const LotForm& Form) {
    LotFormCheck check;
    LotSettings settings;
    // Records the error and lets checking go on, so the form can mark every bad field at once.
    const auto refuse = [&check](LotField Field, std::string Message) {
        check.errors.push_back({Field, std::move(Message)});
    };

    settings.product = std::string(trimmed(Form.product));
    if (settings.product.empty())
        refuse(LotField::product, "请填写产品名称");

    const std::optional<MassUnit> unit = massUnitFrom(trimmed(Form.unit));
    if (unit)
        settings.unit = *unit;
    else
        refuse(LotField::unit, "单位须为 g、kg 或 mg");

    const std::optional<DecimalQuantity> nominal = DecimalQuantity::parse(Form.nominal);
    // Zero and negative values are refused along with unparsable text, so a stored nominal is
    // always positive.
    if (nominal && *nominal > DecimalQuantity())
        settings.nominal = *nominal;
    else
        refuse(LotField::nominal, "Qn 须为正数");

    settings.tareMethod = Form.tareMethod;
    if (Form.tareMethod == TareMethod::fixed) {
        const std::optional<DecimalQuantity> tare = notNegative(Form.fixedTare);
        if (!tare)
            refuse(LotField::fixedTare, "皮重须为不小于 0 的数");
        else if (nominal && *nominal > DecimalQuantity() && *tare >= *nominal)
            refuse(LotField::fixedTare, "皮重须小于 Qn");
        else
            settings.fixedTare = *tare;
    } else if (Form.tareMethod == TareMethod::averaged) {
        // The range is 10 to 1000, so the cast to int below cannot lose digits.
        if (const auto count = wholeNumber(Form.tareSamples, MinimumTareSamples, 1000))
            settings.tareSamples = static_cast<int>(*count);
        else
            refuse(LotField::tareSamples, "空包装数须在 10 到 1000 之间");
    }

    settings.mode = Form.mode;
    if (Form.mode == LotMode::prepackage) {
        settings.plan = Form.plan;
        // A lot far beyond any line's output is a typing error, not a lot.
        if (const auto size = wholeNumber(Form.lotSize, 1, 100000000))
            settings.lotSize = *size;
        else
            refuse(LotField::lotSize, "批量须为 1 到 100000000 之间的整数");
    } else {
        // Both tolerances and the subgroup size are checked even when an earlier one fails.
        settings.toleranceKind = Form.toleranceKind;
        const std::optional<DecimalQuantity> lower = notNegative(Form.lowerTolerance);
        if (lower)
            settings.lowerTolerance = *lower;
        else
            refuse(LotField::lowerTolerance, "下公差须为不小于 0 的数");
        const std::optional<DecimalQuantity> upper = notNegative(Form.upperTolerance);
        if (upper)
            settings.upperTolerance = *upper;
        else
            refuse(LotField::upperTolerance, "上公差须为不小于 0 的数");
        if (const auto size = wholeNumber(Form.subgroupSize, 2, 10))
            settings.subgroupSize = static_cast<int>(*size);
        else
            refuse(LotField::subgroupSize, "子组大小须在 2 到 10 之间");
    }

    // settings is left empty on any error, even though the fields that passed were already filled
    // in.
    if (check.errors.empty())
        check.settings = std::move(settings);
    return check;
}

std::string_view lotModeText(LotMode Mode) {
    return Mode == LotMode::prepackage ? "定量包装" : "检重";
}

JsonMembers settingsMembers(const LotSettings& Settings) {
    const std::string unit(massUnitText(Settings.unit));
    JsonMembers members{
        {"product", jsonString(Settings.product)},
        {"mode", jsonString(lotModeText(Settings.mode))},
        {"nominal", jsonString(Settings.nominal.text())},
        {"unit", jsonString(unit)},
        {"tare", jsonString(tareMethodText(Settings.tareMethod))},
    };
    if (Settings.tareMethod == TareMethod::fixed)
        members.emplace_back("fixedTare", jsonString(Settings.fixedTare.text()));
    if (Settings.tareMethod == TareMethod::averaged)
        members.emplace_back("tareSamples", jsonNumber(Settings.tareSamples));
    if (Settings.mode == LotMode::prepackage) {
        // After validate, lotSize is at most 100000000, well within int64.
        members.emplace_back("lotSize", jsonNumber(static_cast<std::int64_t>(Settings.lotSize)));
        members.emplace_back("plan", jsonString(planKindText(Settings.plan)));
    } else {
        const bool percent = Settings.toleranceKind == ToleranceKind::percent;
        members.emplace_back("lowerTolerance", jsonString(Settings.lowerTolerance.text()));
        members.emplace_back("upperTolerance", jsonString(Settings.upperTolerance.text()));
        // Absolute tolerances are given in the lot's mass unit, and percentage ones as "%".
        members.emplace_back("toleranceUnit", jsonString(percent ? "%" : unit));
        members.emplace_back("subgroupSize", jsonNumber(Settings.subgroupSize));
    }
    return members;
}
