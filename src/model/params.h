// The parameter table: nine named parameters with their allowed value texts
// (Choices) and their current value texts (Values). Texts are cp1251 bytes.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmtr {

// Raised when a list is read or replaced at a position it does not have.
class ListIndexError : public std::runtime_error {
public:
    explicit ListIndexError(int index);
    int Index() const { return index_; }

private:
    int index_;
};

// An ordered list of texts, never sorted, duplicates allowed. Positions
// outside 0..Count()-1 raise ListIndexError and change nothing.
class StringList {
public:
    StringList() = default;
    StringList(std::initializer_list<std::string> items) : items_(items) {}

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Get(int index) const;
    void Put(int index, std::string text);
    void Add(std::string text) { items_.push_back(std::move(text)); }
    void Clear() { items_.clear(); }

    const std::vector<std::string>& Items() const { return items_; }
    bool operator==(const StringList&) const = default;

private:
    void Check(int index) const;
    std::vector<std::string> items_;
};

struct Parameter {
    std::string name;
    StringList choices;
    StringList values;
    bool operator==(const Parameter&) const = default;
};

inline constexpr int ParamCount = 9;
using ParamTable = std::array<Parameter, ParamCount>;

// Positions of the parameters in the table; code always names an entry
// through these, never through a literal position.
inline constexpr int VersionParam = 0;
inline constexpr int QuartzParam = 1;
inline constexpr int CodeParam = 2;
inline constexpr int SignalParam = 3;
inline constexpr int SensitivityParam = 4;
inline constexpr int LoopbackParam = 5;
inline constexpr int SyncParam = 6;
inline constexpr int KitsParam = 7;
inline constexpr int ExtraParam = 8;

inline constexpr int KitCount = 32;

// The stream parameters that hold one value each and own one image bit.
inline constexpr std::array<int, 6> StreamParams = {SignalParam, LoopbackParam, QuartzParam,
                                                     CodeParam,   SensitivityParam, SyncParam};

// The stream settings in the order the window shows them, top to bottom,
// and every listing of them follows.
inline constexpr std::array<int, 6> StreamDisplayOrder = {SyncParam, SensitivityParam, CodeParam, SignalParam, LoopbackParam, QuartzParam};

// Names, file lines and extra lines are short strings: the first 255
// characters of a longer one are what counts.
inline constexpr size_t ShortStringLength = 255;

// The table as the program starts with it.
ParamTable StartParams();

// Position of the first choice equal to `text` when the letter case of Latin
// and cp1251 Cyrillic letters is ignored; -1 when none is.
int ChoiceIndex(const Parameter& entry, const std::string& text);

// Letter-case-blind equality of two cp1251 texts.
bool SameTextIgnoringCase(const std::string& a, const std::string& b);

}  // namespace vmtr
