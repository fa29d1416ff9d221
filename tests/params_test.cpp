/*
 * Checks the table of parameters a program starts with, and the two operations that work on its
 * lists: finding a text among a parameter's choices and reaching a value by position. Each test
 * builds its own table with StartParams, so none depends on another's changes. Expected Russian
 * text passes through Cp first, to be compared in the table's encoding and not in that of this
 * source.
 */
#include <gtest/gtest.h>

#include "model/params.h"
#include "test_text.h"

using namespace vmtr;

TEST(Params, StartTableHoldsTheNineParameters) {
    const ParamTable t = StartParams();
    struct Row {
        int position;
        const char* name;
        std::vector<std::string> choices;
        std::vector<std::string> values;
    };
    // Compared exactly, letter case included: the synchronisation value is "Ведомый" while its
    // choice is "ведомый". ChoiceIndex still finds it, as the next test shows.
    const std::vector<Row> rows = {
        {VersionParam, "Версия", {}, {"1.0"}},
        {QuartzParam, "Кварц", {"16.384", "12.288"}, {"16.384"}},
        {CodeParam, "Кодировка", {"HDB3", "AMI"}, {"HDB3"}},
        {SignalParam, "Сигнализация", {"Прямая", "Инверсная"}, {"Прямая"}},
        {SensitivityParam, "Чувствительность", {"-10 дБ", "-43 дБ"}, {"-10 дБ"}},
        {LoopbackParam, "Заворот", {"Нет", "Да"}, {"Нет"}},
        {SyncParam, "Синхронизация", {"ведомый", "видущий"}, {"Ведомый"}},
        {KitsParam, "Комплекты", {"Нет", "ИК", "ВК", "ДКИ"}, std::vector<std::string>(32, "Нет")},
        {ExtraParam, "Дополнительно", {}, {}},
    };
    auto cp = [](const std::vector<std::string>& v) {
        std::vector<std::string> out;
        for (const auto& s : v) out.push_back(Cp(s));
        return out;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(t[row.position].name, Cp(row.name));
        EXPECT_EQ(t[row.position].choices.Items(), cp(row.choices));
        EXPECT_EQ(t[row.position].values.Items(), cp(row.values));
    }
}

TEST(Params, ChoiceIndexIgnoresLetterCaseOnly) {
    const ParamTable t = StartParams();
    struct Case {
        int position;
        const char* text;
        int expected;
    };
    // -1 means no match. Spelling and spaces count, so "HDB3 " is not found, and a parameter
    // without choices never matches, not even with its own value "1.0".
    const Case cases[] = {
        {SyncParam, "Ведомый", 0},  {SyncParam, "ВЕДОМЫЙ", 0}, {SyncParam, "видущий", 1},
        {SyncParam, "ведущий", -1}, {CodeParam, "hdb3", 0},     {CodeParam, "ami", 1},
        {CodeParam, "HDB-3", -1},   {CodeParam, "HDB3 ", -1},   {SensitivityParam, "-10 Дб", 0},
        {SensitivityParam, "-10 ДБ", 0},  {SensitivityParam, "-10дБ", -1},  {KitsParam, "нет", 0},
        {KitsParam, "дки", 3},      {VersionParam, "1.0", -1},  {ExtraParam, "", -1},
        {KitsParam, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ChoiceIndex(t[c.position], Cp(c.text)), c.expected);
    }
}

TEST(Params, CaseFoldingCoversEveryCp1251LetterAndNothingElse) {
    EXPECT_TRUE(SameTextIgnoringCase(Cp("ёЁ"), Cp("ЁЁ")));
    EXPECT_TRUE(SameTextIgnoringCase(Cp("абвгдежзийклмнопрстуфхцчшщъыьэюя"), Cp("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ")));
    EXPECT_TRUE(SameTextIgnoringCase("abcxyz", "ABCXYZ"));
    // Neighbours of the letter ranges are not letters and do not fold.
    EXPECT_FALSE(SameTextIgnoringCase("@", "`"));
    // "[" is 0x5B and "{" is 0x7B, 0x20 apart like the two cases of a Latin letter; folding by
    // that distance without checking the range would make them equal.
    EXPECT_FALSE(SameTextIgnoringCase("[", "{"));
    EXPECT_FALSE(SameTextIgnoringCase(Cp("е"), Cp("ё")));
    EXPECT_FALSE(SameTextIgnoringCase("\xBF", "\x9F"));
    // A shared beginning is not enough: the lengths must agree too.
    EXPECT_FALSE(SameTextIgnoringCase("ab", "abc"));
}

TEST(Params, ListPositionsOutsideTheListRaiseAndChangeNothing) {
    ParamTable t = StartParams();
    try {
        // The list has 32 values, at positions 0 to 31, so 32 is the first one past the end.
        t[KitsParam].values.Get(32);
        FAIL() << "no error";
    } catch (const ListIndexError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (32)");
    }
    EXPECT_THROW(t[KitsParam].values.Put(-1, "x"), ListIndexError);
    try {
        // This list starts empty, so even position 0 is outside it; Put replaces and does not
        // append.
        t[ExtraParam].values.Put(0, "x");
        FAIL() << "no error";
    } catch (const ListIndexError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
    // A comparison with a fresh table covers every parameter, not just the two touched by the
    // failed calls.
    EXPECT_EQ(t, StartParams());
}
