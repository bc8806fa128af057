// The settings fields' input rules: what each admits as a whole text, and that the range a rule
// states (its bounds, and so the words of its refusals) is the range its pattern admits.

#include "input_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

using namespace InputRules;

namespace {

// The whole check a face applies to a text under each rule.
bool voltage10(const QString &text)
{
    return admits(kVoltage10, text);
}

bool voltage15(const QString &text)
{
    return admits(kVoltage15, text);
}

bool frameRate(const QString &text)
{
    int fps = -1;
    return admitsFrameRate(text, fps);
}

bool calibration(const QString &text)
{
    double value = -1;
    return admitsCalibration(text, value);
}

struct RuleCase
{
    const char *name;
    const Rule *rule;
    std::function<bool(const QString &)> check;
    int step;  // the grid's step in hundredths: 1, or 100 where the rule takes whole numbers only
    int reach; // the grid runs from -reach to reach hundredths
};

std::ostream &operator<<(std::ostream &out, const RuleCase &c)
{
    return out << c.name;
}

class RuleRange : public testing::TestWithParam<RuleCase>
{
};

// Every value on a grid well past the bounds, written as an operator types it: the check admits
// it exactly when the rule's stated range holds it. Stating -15 to 15 for Von and Voff fails here
// at 15.01, and a frame rate that admitted 0 fails at 0.
TEST_P(RuleRange, StatedRangeIsWhatThePatternAdmits)
{
    const RuleCase &c = GetParam();
    for (int hundredths = -c.reach; hundredths <= c.reach; hundredths += c.step) {
        const double value = hundredths / 100.0;
        const QString text = QString::number(value, 'g', 8);
        ASSERT_EQ(c.check(text), c.rule->holds(value)) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRule, RuleRange,
                         testing::Values(RuleCase{"Vdd_Vss_Vh_Vl", &kVoltage10, voltage10, 1, 2500},
                                         RuleCase{"Von_Voff", &kVoltage15, voltage15, 1, 2500},
                                         RuleCase{"frame_rate", &kFrameRate, frameRate, 100, 7000},
                                         RuleCase{"calibration", &kCalibration, calibration, 1, 200}),
                         [](const testing::TestParamInfo<RuleCase> &info) {
                             return std::string(info.param.name);
                         });

struct TextCase
{
    const char *name;
    std::function<bool(const QString &)> check;
    const char *text;
    bool admitted;
};

std::ostream &operator<<(std::ostream &out, const TextCase &c)
{
    return out << c.name;
}

class RuleText : public testing::TestWithParam<TextCase>
{
};

// Texts the grid does not write: fractions of the bounds, many decimals, signs, other digits.
TEST_P(RuleText, WholeTextAdmittedOrNot)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(c.check(QString::fromUtf8(c.text)), c.admitted) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, RuleText,
    testing::Values(
        TextCase{"A_10_takes_no_fraction", voltage10, "10.0", false},
        TextCase{"A_many_decimals", voltage10, "-9.99999", true},
        TextCase{"A_lone_minus", voltage10, "-", false}, TextCase{"A_empty", voltage10, "", false},
        TextCase{"A_trailing_point", voltage10, "9.", true},
        TextCase{"B_just_below_20", voltage15, "19.99999", true},
        TextCase{"B_minus_17", voltage15, "-17", true},
        TextCase{"B_15_with_fraction", voltage15, "15.5", true}, TextCase{"B_20", voltage15, "-20", false},
        TextCase{"B_leading_zero", voltage15, "09", true}, TextCase{"C_0", frameRate, "0", false},
        TextCase{"C_padded", frameRate, "05", true}, TextCase{"C_fraction", frameRate, "6.5", false},
        TextCase{"C_plus", frameRate, "+6", false}, TextCase{"calib_two_decimals", calibration, "0.55", true},
        TextCase{"calib_three_decimals", calibration, "0.555", false},
        TextCase{"calib_trailing_zeros", calibration, "1.000", true},
        TextCase{"calib_nan", calibration, "nan", false},
        TextCase{"calib_infinite", calibration, "inf", false},
        TextCase{"calib_full_width", calibration, "\xEF\xBC\x90.5", false},
        TextCase{"calib_empty", calibration, "", false}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// The calibration value comes back as the spin box would hold it.
TEST(CalibrationRule, ValueIsTheSpinBoxs)
{
    double value = -1;
    ASSERT_TRUE(admitsCalibration(QStringLiteral("0.10"), value));
    EXPECT_EQ(value, QString::number(0.1, 'f', kCalibrationDecimals).toDouble());
    value = -1;
    EXPECT_FALSE(admitsCalibration(QStringLiteral("1.5"), value));
    EXPECT_EQ(value, -1); // a refusal leaves the value alone
}

} // namespace
