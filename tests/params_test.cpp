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
    const std::vector<Row> rows = {
        {P_Version, "Версия", {}, {"1.0"}},
        {P_Quartz, "Кварц", {"16.384", "12.288"}, {"16.384"}},
        {P_Code, "Кодировка", {"HDB3", "AMI"}, {"HDB3"}},
        {P_Signal, "Сигнализация", {"Прямая", "Инверсная"}, {"Прямая"}},
        {P_Atten, "Чувствительность", {"-10 дБ", "-43 дБ"}, {"-10 дБ"}},
        {P_Loop, "Заворот", {"Нет", "Да"}, {"Нет"}},
        {P_Sync, "Синхронизация", {"ведомый", "видущий"}, {"Ведомый"}},
        {P_Kits, "Комплекты", {"Нет", "ИК", "ВК", "ДКИ"}, std::vector<std::string>(32, "Нет")},
        {P_Extra, "Дополнительно", {}, {}},
    };
    auto cp = [](const std::vector<std::string>& v) {
        std::vector<std::string> out;
        for (const auto& s : v) out.push_back(Cp(s));
        return out;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(t[row.position].Name, Cp(row.name));
        EXPECT_EQ(t[row.position].Choices.Items(), cp(row.choices));
        EXPECT_EQ(t[row.position].Values.Items(), cp(row.values));
    }
}

TEST(Params, ChoiceIndexIgnoresLetterCaseOnly) {
    const ParamTable t = StartParams();
    struct Case {
        int position;
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {P_Sync, "Ведомый", 0},  {P_Sync, "ВЕДОМЫЙ", 0}, {P_Sync, "видущий", 1},
        {P_Sync, "ведущий", -1}, {P_Code, "hdb3", 0},     {P_Code, "ami", 1},
        {P_Code, "HDB-3", -1},   {P_Code, "HDB3 ", -1},   {P_Atten, "-10 Дб", 0},
        {P_Atten, "-10 ДБ", 0},  {P_Atten, "-10дБ", -1},  {P_Kits, "нет", 0},
        {P_Kits, "дки", 3},      {P_Version, "1.0", -1},  {P_Extra, "", -1},
        {P_Kits, "", -1},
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
    EXPECT_FALSE(SameTextIgnoringCase("[", "{"));
    EXPECT_FALSE(SameTextIgnoringCase(Cp("е"), Cp("ё")));
    EXPECT_FALSE(SameTextIgnoringCase("\xBF", "\x9F"));
    EXPECT_FALSE(SameTextIgnoringCase("ab", "abc"));
}

TEST(Params, ListPositionsOutsideTheListRaiseAndChangeNothing) {
    ParamTable t = StartParams();
    try {
        t[P_Kits].Values.Get(32);
        FAIL() << "no error";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (32)");
    }
    EXPECT_THROW(t[P_Kits].Values.Put(-1, "x"), EListError);
    try {
        t[P_Extra].Values.Put(0, "x");
        FAIL() << "no error";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
    EXPECT_EQ(t, StartParams());
}
