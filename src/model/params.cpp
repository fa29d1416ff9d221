/*
 * Builds the starting parameter table and matches texts against its choices. StringList checks
 * each position before it reads or replaces an item, so a bad index throws with the list
 * untouched. Matching folds both texts to upper case byte by byte, which works because cp1251
 * holds each letter in one byte.
 */
#include "model/params.h"

#include <algorithm>

#include "text/cp1251_literal.h"

namespace vmtr {

ListIndexError::ListIndexError(int index)
    : std::runtime_error("List index out of bounds (" + std::to_string(index) + ")"),
      index_(index) {}

void StringList::Check(int index) const {
    if (index < 0 || index >= Count()) throw ListIndexError(index);
}

const std::string& StringList::Get(int index) const {
    Check(index);
    return items_[static_cast<size_t>(index)];
}

void StringList::Put(int index, std::string text) {
    Check(index);
    items_[static_cast<size_t>(index)] = std::move(text);
}

ParamTable StartParams() {
    // The texts are cp1251, as the files and the device hold them.
    const std::string kNet = "Нет"_cp1251;
    ParamTable t;
    // Each entry is name, choices, values; an entry without choices, like this one, gives -1 from
    // ChoiceIndex for any text.
    t[VersionParam] = {"Версия"_cp1251, {}, {"1.0"}};
    t[QuartzParam] = {"Кварц"_cp1251, {"16.384", "12.288"}, {"16.384"}};
    t[CodeParam] = {"Кодировка"_cp1251, {"HDB3", "AMI"}, {"HDB3"}};
    t[SignalParam] = {"Сигнализация"_cp1251,
                   {"Прямая"_cp1251, "Инверсная"_cp1251},
                   {"Прямая"_cp1251}};
    t[SensitivityParam] = {"Чувствительность"_cp1251,
                  {"-10 дБ"_cp1251, "-43 дБ"_cp1251},
                  {"-10 дБ"_cp1251}};
    t[LoopbackParam] = {"Заворот"_cp1251, {kNet, "Да"_cp1251}, {kNet}};
    t[SyncParam] = {"Синхронизация"_cp1251,
                 {"ведомый"_cp1251, "видущий"_cp1251},  // spelt so in the table and its files; the window says "ведущий"
                 {"Ведомый"_cp1251}};
    t[KitsParam] = {"Комплекты"_cp1251,
                 {kNet, "ИК"_cp1251, "ВК"_cp1251, "ДКИ"_cp1251},
                 {}};
    // One value per kit, so positions 0 to KitCount - 1 exist from the start and can be replaced
    // with Put.
    for (int i = 0; i < KitCount; ++i) t[KitsParam].values.Add(kNet);
    t[ExtraParam] = {"Дополнительно"_cp1251, {}, {}};
    return t;
}


namespace {

// Upper case of a cp1251 letter; any other byte is returned unchanged.
unsigned char FoldCase(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    // Lower-case letters fill 0xE0 to 0xFF, 0x20 above their capitals: 0xE2 becomes 0xC2. This is
    // how the starting value "Ведомый" matches the choice "ведомый".
    if (c >= 0xE0) return static_cast<unsigned char>(c - 0x20);  // а..я -> А..Я
    // This letter lies outside that run, so the 0x20 offset does not hold for it.
    if (c == 0xB8) return 0xA8;                                   // ё -> Ё
    return c;
}

}  // namespace

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    // Texts of different lengths compare unequal; a prefix is no match.
    return std::ranges::equal(a, b, [](char x, char y) {
        return FoldCase(static_cast<unsigned char>(x)) == FoldCase(static_cast<unsigned char>(y));
    });
}

int ChoiceIndex(const Parameter& entry, const std::string& text) {
    for (int k = 0; k < entry.choices.Count(); ++k)
        if (SameTextIgnoringCase(entry.choices.Get(k), text)) return k;
    return -1;
}

}  // namespace vmtr
