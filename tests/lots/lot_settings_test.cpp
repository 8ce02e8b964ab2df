/*
 * Checks validate, which turns the operator's LotForm of texts into LotSettings, or, when any
 * field is bad, into no settings and one FieldError with a message for each bad field. Fields that
 * belong only to the other lot mode are skipped. settingsMembers turns accepted settings into
 * members for jsonObject. Every case starts from goodForm and changes only what it tests.
 */
#include "lot_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The smallest form that validate accepts; unit and mode are left at their defaults, which come
// out as g and the mode named 定量包装.
LotForm goodForm() {
    LotForm form;
    form.product = "大米 500 g";
    form.nominal = "500";
    form.lotSize = "1200";
    return form;
}

// Keeps the order of the errors, so each case also fixes the order in which validate reports them.
std::vector<LotField> fieldsOf(const LotFormCheck& Check) {
    std::vector<LotField> fields;
    for (const FieldError& error : Check.errors) {
        EXPECT_FALSE(error.message.empty());
        fields.push_back(error.field);
    }
    return fields;
}

TEST(LotSettings, AGoodFormStartsALot) {
    const LotFormCheck check = validate(goodForm());
    ASSERT_TRUE(check.settings);
    EXPECT_TRUE(check.errors.empty());
    EXPECT_EQ(check.settings->nominal.text(), "500");
    EXPECT_EQ(check.settings->lotSize, 1200u);
    EXPECT_EQ(check.settings->unit, MassUnit::g);
}

TEST(LotSettings, EachBadFieldIsNamedAndNoLotStarts) {
    const struct {
        const char* name;
        void (*change)(LotForm&);
        std::vector<LotField> fields;
    } cases[] = {
        {"no product", [](LotForm& f) { f.product = "  "; }, {LotField::product}},
        {"Qn zero", [](LotForm& f) { f.nominal = "0"; }, {LotField::nominal}},
        {"Qn negative", [](LotForm& f) { f.nominal = "-5"; }, {LotField::nominal}},
        {"Qn not a number", [](LotForm& f) { f.nominal = "五百"; }, {LotField::nominal}},
        {"unit", [](LotForm& f) { f.unit = "lb"; }, {LotField::unit}},
        {"tare at Qn",
         [](LotForm& f) {
             // A fixed tare must be non-negative and below Qn, and 500.0 equals 500 across scales,
             // so it is refused.
             f.tareMethod = TareMethod::fixed;
             f.fixedTare = "500.0";
         },
         {LotField::fixedTare}},
        {"tare above Qn",
         [](LotForm& f) {
             f.tareMethod = TareMethod::fixed;
             f.fixedTare = "600";
         },
         {LotField::fixedTare}},
        {"tare negative",
         [](LotForm& f) {
             f.tareMethod = TareMethod::fixed;
             f.fixedTare = "-1";
         },
         {LotField::fixedTare}},
        {"too few empty packages",
         [](LotForm& f) {
             // Nine empty packages are too few for an averaged tare.
             f.tareMethod = TareMethod::averaged;
             f.tareSamples = "9";
         },
         {LotField::tareSamples}},
        {"lot size 0", [](LotForm& f) { f.lotSize = "0"; }, {LotField::lotSize}},
        {"lot size not whole", [](LotForm& f) { f.lotSize = "12.5"; }, {LotField::lotSize}},
        {"lot size empty", [](LotForm& f) { f.lotSize = ""; }, {LotField::lotSize}},
        {"negative tolerances and subgroup of 1",
         [](LotForm& f) {
             f.mode = LotMode::checkweigh;
             f.lowerTolerance = "-1";
             f.upperTolerance = "-0.5";
             // Sizes 1 and 11 fall outside the 2 to 10 that chartConstants covers.
             f.subgroupSize = "1";
         },
         {LotField::lowerTolerance, LotField::upperTolerance, LotField::subgroupSize}},
        {"subgroup of 11",
         [](LotForm& f) {
             f.mode = LotMode::checkweigh;
             f.lowerTolerance = "1";
             f.upperTolerance = "1";
             f.subgroupSize = "11";
         },
         {LotField::subgroupSize}},
        {"everything at once",
         [](LotForm& f) {
             // Errors come in the order unit, nominal, lot size, whatever the order of the changes
             // here.
             f.nominal = "";
             f.lotSize = "-3";
             f.unit = "";
         },
         {LotField::unit, LotField::nominal, LotField::lotSize}},
    };
    for (const auto& c : cases) {
        LotForm form = goodForm();
        c.change(form);
        const LotFormCheck check = validate(form);
        // A single bad field is enough to give no settings.
        EXPECT_FALSE(check.settings) << c.name;
        EXPECT_EQ(fieldsOf(check), c.fields) << c.name;
    }
}

TEST(LotSettings, FieldsOfTheOtherModeAreNotLookedAt) {
    LotForm form = goodForm();
    // Outside checkweigh mode a subgroup of 99 and a negative tolerance go unchecked.
    form.subgroupSize = "99";
    form.lowerTolerance = "-1";
    EXPECT_TRUE(validate(form).settings);
    form.mode = LotMode::checkweigh;
    form.lowerTolerance = "2";
    form.upperTolerance = "3";
    form.subgroupSize = "5";
    // In checkweigh mode a lot size of 0 is accepted, so the lot size is not checked there.
    form.lotSize = "0";
    const LotFormCheck check = validate(form);
    ASSERT_TRUE(check.settings);
    EXPECT_EQ(check.settings->subgroupSize, 5);
}

TEST(LotSettings, TheMembersNameTheLotsSetUp) {
    const JsonMembers members = settingsMembers(*validate(goodForm()).settings);
    const std::string json = jsonObject(members);
    EXPECT_NE(json.find("\"product\":\"大米 500 g\""), std::string::npos) << json;
    // The mode is written by its Chinese name, and lotSize as a bare number.
    EXPECT_NE(json.find("\"mode\":\"定量包装\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"lotSize\":1200"), std::string::npos) << json;
    // subgroupSize belongs to checkweigh, so a lot in the default mode leaves it out.
    EXPECT_EQ(json.find("subgroupSize"), std::string::npos) << json;
}

} // namespace
