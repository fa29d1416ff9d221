#include "model/params.h"

#include <algorithm>

namespace vmtr {

EListError::EListError(int index)
    : std::runtime_error("List index out of bounds (" + std::to_string(index) + ")"),
      index_(index) {}

void StringList::Check(int index) const {
    if (index < 0 || index >= Count()) throw EListError(index);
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
    // cp1251 texts, written as escapes so that the bytes do not depend on the
    // source file's encoding.
    const std::string kNet = "\xCD\xE5\xF2";  // Нет
    ParamTable t;
    t[P_Version] = {"\xC2\xE5\xF0\xF1\xE8\xFF", {}, {"1.0"}};                 // Версия
    t[P_Quartz] = {"\xCA\xE2\xE0\xF0\xF6", {"16.384", "12.288"}, {"16.384"}};  // Кварц
    t[P_Code] = {"\xCA\xEE\xE4\xE8\xF0\xEE\xE2\xEA\xE0", {"HDB3", "AMI"}, {"HDB3"}};  // Кодировка
    t[P_Signal] = {"\xD1\xE8\xE3\xED\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF",  // Сигнализация
                   {"\xCF\xF0\xFF\xEC\xE0\xFF", "\xC8\xED\xE2\xE5\xF0\xF1\xED\xE0\xFF"},  // Прямая, Инверсная
                   {"\xCF\xF0\xFF\xEC\xE0\xFF"}};
    t[P_Atten] = {"\xD7\xF3\xE2\xF1\xF2\xE2\xE8\xF2\xE5\xEB\xFC\xED\xEE\xF1\xF2\xFC",  // Чувствительность
                  {"-10 \xE4\xC1", "-43 \xE4\xC1"},                                 // -10 дБ, -43 дБ
                  {"-10 \xE4\xC1"}};
    t[P_Loop] = {"\xC7\xE0\xE2\xEE\xF0\xEE\xF2", {kNet, "\xC4\xE0"}, {kNet}};  // Заворот: Нет, Да
    t[P_Sync] = {"\xD1\xE8\xED\xF5\xF0\xEE\xED\xE8\xE7\xE0\xF6\xE8\xFF",     // Синхронизация
                 {"\xE2\xE5\xE4\xEE\xEC\xFB\xE9", "\xE2\xE8\xE4\xF3\xF9\xE8\xE9"},  // ведомый, видущий
                 {"\xC2\xE5\xE4\xEE\xEC\xFB\xE9"}};                             // Ведомый
    t[P_Kits] = {"\xCA\xEE\xEC\xEF\xEB\xE5\xEA\xF2\xFB",  // Комплекты
                 {kNet, "\xC8\xCA", "\xC2\xCA", "\xC4\xCA\xC8"},  // Нет, ИК, ВК, ДКИ
                 {}};
    for (int i = 0; i < KitCount; ++i) t[P_Kits].Values.Add(kNet);
    t[P_Extra] = {"\xC4\xEE\xEF\xEE\xEB\xED\xE8\xF2\xE5\xEB\xFC\xED\xEE", {}, {}};  // Дополнительно
    return t;
}


namespace {

// Upper case of a cp1251 letter; any other byte is returned unchanged.
unsigned char FoldCase(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    if (c >= 0xE0) return static_cast<unsigned char>(c - 0x20);  // а..я -> А..Я
    if (c == 0xB8) return 0xA8;                                   // ё -> Ё
    return c;
}

}  // namespace

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return FoldCase(static_cast<unsigned char>(x)) == FoldCase(static_cast<unsigned char>(y));
    });
}

int ChoiceIndex(const T_Param& entry, const std::string& text) {
    for (int k = 0; k < entry.Choices.Count(); ++k)
        if (SameTextIgnoringCase(entry.Choices.Get(k), text)) return k;
    return -1;
}

}  // namespace vmtr
