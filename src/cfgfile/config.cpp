#include "cfgfile/config.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "image/image.h"
#include "text/cp1251.h"

namespace vmtr {

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

bool HasConfigExtension(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    return extension.size() == 4 && SameTextIgnoringCase(extension, ConfigExtension);
}

std::string WithConfigExtension(const std::string& path) {
    return ExtensionOf(path).empty() ? path + ConfigExtension : path;
}

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr size_t MaxLineLength = ShortStringLength;  // longer lines are cut on reading
constexpr char kEndOfFile = 0x1A;

// Sections in the order the file holds them. Synchronisation is not stored.
constexpr int kFileOrder[] = {VersionParam, CodeParam, SignalParam, QuartzParam, SensitivityParam, LoopbackParam, KitsParam, ExtraParam};

}  // namespace

void WriteParam(std::string& file, const Parameter& param) {
    file += "/" + param.name + " < ";
    for (const std::string& choice : param.choices.Items()) file += choice + " | ";
    file += std::string(">") + kLineEnd;
    for (const std::string& value : param.values.Items()) {
        // An empty line would end the section for the reader and lose every
        // value after it; an empty value carries no bytes, so it is left out.
        if (value.empty()) continue;
        file += value + kLineEnd;
    }
    file += kLineEnd;
}

std::string ConfigText(const ParamTable& params) {
    std::string file;
    for (int position : kFileOrder) WriteParam(file, params[position]);
    return file;
}

void SaveConfig(const std::string& path, const ParamTable& params) {
    ReplaceWholeFile(path, ConfigText(params));
}

ConfigFileError::ConfigFileError(const std::string& file, size_t line, const std::string& section,
                                   const std::string& reason)
    : NamedFileError(file, ", line " + std::to_string(line) +
                                (section.empty() ? "" : ", section " + MessageText(section)) + ": " + reason),
      line(line),
      section(section) {}

ConfigFileError::ConfigFileError(const std::string& file, const std::string& rest) : NamedFileError(file, rest) {}

namespace {

// The line (from 1) that the byte at `offset` of `bytes` stands in.
size_t LineOf(std::string_view bytes, size_t offset) {
    const std::string_view before = bytes.substr(0, offset);
    return static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
}

bool NamesASection(std::string_view text);

}  // namespace

std::string ConfigFileText(std::string_view bytes, const std::string& file) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const bool marked = bytes.starts_with(kByteOrderMark);
    if (marked) bytes.remove_prefix(kByteOrderMark.size());
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(bytes);
    if (const Utf8Reading reading = ReadAsUtf8(bytes); reading.invalid > 0) {
        // UTF-8 text but for a few bytes, which read as cp1251 names no
        // section: saying so would lose the reason. A cp1251 file, a saved
        // one above all, names its sections whatever its values hold.
        if (reading.multiByte > reading.invalid && !NamesASection(bytes)) {
            const size_t at = reading.firstInvalid;
            const size_t lineEnd = bytes.rfind('\n', at);  // of the line before
            const size_t column = at - (lineEnd == std::string_view::npos ? 0 : lineEnd + 1) + 1;
            char what[96];
            std::snprintf(what, sizeof what, "byte %zu of the line (0x%02X) is not UTF-8", column,
                          static_cast<unsigned char>(bytes[at]));
            throw ConfigFileError(file, LineOf(bytes, at), "",
                                   what + std::string(", though the file is UTF-8 text elsewhere"));
        }
        if (marked) throw ConfigFileError(file, " begins with a UTF-8 byte-order mark but is not UTF-8 text");
        return std::string(bytes);
    }
    std::optional<Unmapped> unmapped;
    std::string text = Cp1251FromUtf8Strict(bytes, unmapped);
    if (unmapped) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(unmapped->character));
        throw ConfigFileError(file, LineOf(bytes, unmapped->offset), "",
                               "the character \"" + unmapped->utf8 + "\" (" + code + ") has no Windows-1251 code");
    }
    return text;
}

LineGroup LineGroups::Lines(const Range& range) const {
    LineGroup lines;
    lines.reserve(range.lines);
    for (size_t line = range.firstLine; line < range.firstLine + range.lines; ++line) {
        const size_t start = line == 0 ? 0 : lineEnds_[line - 1];
        lines.push_back(std::string_view(text_).substr(start, lineEnds_[line] - start));
    }
    return lines;
}

LineGroup LineGroups::operator[](size_t index) const {
    auto found = std::lower_bound(filled_.begin(), filled_.end(), index,
                                  [](const Range& range, size_t group) { return range.group < group; });
    if (found == filled_.end() || found->group != index) return {};
    return Lines(*found);
}

LineGroups ReadLineGroups(std::string_view bytes) {
    LineGroups groups;
    groups.crLineEnds_ = bytes.find('\n') == std::string_view::npos && bytes.find('\r') != std::string_view::npos;
    size_t at = 0;
    // Whole lines at a time: the searches are the C library's, far quicker
    // than a look at every byte.
    for (size_t fileLine = 1; at < bytes.size() && bytes[at] != kEndOfFile; ++fileLine) {
        const size_t lf = std::min(bytes.find('\n', at), bytes.size());
        std::string_view line = bytes.substr(at, lf - at);
        at = lf + 1;
        line = line.substr(0, line.find(kEndOfFile));  // a 0x1A ends the line's text
        const size_t lineStart = groups.text_.size();
        // CRs are dropped; at most MaxLineLength characters are kept.
        for (size_t from = 0; from < line.size();) {
            const size_t cr = std::min(line.find('\r', from), line.size());
            const size_t room = MaxLineLength - (groups.text_.size() - lineStart);
            groups.text_.append(line.substr(from, std::min(cr - from, room)));
            from = cr + 1;
        }
        if (groups.text_.size() == lineStart) {
            ++groups.count_;  // an empty line begins a new group
            continue;
        }
        groups.lineEnds_.push_back(groups.text_.size());
        if (groups.filled_.empty() || groups.filled_.back().group != groups.count_ - 1)
            groups.filled_.push_back({groups.count_ - 1, groups.lineEnds_.size() - 1, 0, fileLine});
        ++groups.filled_.back().lines;
    }
    return groups;
}

void ParseSection(const LineGroup& group, std::string& name, StringList& choices, StringList& values) {
    name.clear();
    if (group.empty()) return;
    // Token 0 names the section; of the tokens after it, those inside the
    // marks are the choices.
    TokenScanner scanner(group[0]);
    bool inside = false;
    scanner.Next(name, inside);
    std::string token;
    while (scanner.Next(token, inside))
        if (inside) choices.Add(token);
    for (size_t line = 1; line < group.size(); ++line) values.Add(std::string(group[line]));
}

namespace {

// The name of the section of the parameter at `position`.
const std::string& SectionName(int position) {
    static const ParamTable start = StartParams();  // names never change
    return start[position].name;
}

// The position of the parameter whose section `name` names, or -1. Names
// are equal only byte for byte: letter case counts.
int SectionPosition(const std::string& name) {
    for (int position : kFileOrder)
        if (name == SectionName(position)) return position;
    return -1;
}

// "Кодировка, ..., Дополнительно": the sections that loading applies.
std::string AppliedSectionNames() {
    std::string names;
    for (int position : kFileOrder)
        if (position != VersionParam) names += (names.empty() ? "" : ", ") + MessageText(SectionName(position));
    return names;
}

// Whether `text` (cp1251) names any section.
bool NamesASection(std::string_view text) {
    bool named = false;
    ReadLineGroups(text).ForEachFilled([&](const LineGroup& group, size_t) {
        std::string name;
        StringList choices, values;
        ParseSection(group, name, choices, values);
        named = named || SectionPosition(name) >= 0;
    });
    return named;
}

// How many value lines the section of `position` needs.
int NeededValueLines(int position) {
    if (position == KitsParam) return KitCount;
    if (position == ExtraParam || position == VersionParam) return 0;
    return 1;
}

// Applies one section's value lines to its parameter. The version a file
// holds is never applied, nor are the choices.
void ApplySection(int position, const StringList& values, Parameter& param) {
    if (position == KitsParam) {
        for (int channel = 0; channel < KitCount; ++channel) param.values.Put(channel, values.Get(channel));
    } else if (position == ExtraParam) {
        param.values = values;
    } else if (position != VersionParam) {
        param.values.Put(0, values.Get(0));
    }
}

// The reason a section short of value lines is refused, with the list-index
// text that the table raises for the first missing one.
std::string MissingValuesText(int have, int needed) {
    const std::string listError = ListIndexError(have).what();
    if (have == 0) return listError + ": the section has no value line";
    return listError + ": the section ends after " + std::to_string(have) + " of its " + std::to_string(needed) +
           " value lines";
}

}  // namespace

SectionSet ApplyLineGroups(const LineGroups& groups, ParamTable& params, const std::string& file) {
    ParamTable applied = params;  // what the file gives; `params` only once all of it has gone well
    SectionSet found;
    // Empty groups name no section and are passed over.
    groups.ForEachFilled([&](const LineGroup& group, size_t fileLine) {
        std::string name;
        StringList choices, values;
        ParseSection(group, name, choices, values);
        const int position = SectionPosition(name);
        if (position < 0) return;
        const int needed = NeededValueLines(position);
        if (values.Count() < needed)
            throw ConfigFileError(file, fileLine + 1 + static_cast<size_t>(values.Count()), name,
                                   MissingValuesText(values.Count(), needed));
        ApplySection(position, values, applied[position]);
        found.set(static_cast<size_t>(position));
    });
    // Line ends of CR alone end no line: the whole file is one line, whose
    // first word is the first section's name.
    const std::string lineEnds =
        groups.HasCrLineEnds()
            ? "; its lines end in CR alone, which ends no line: save it with CR LF or LF line ends"
            : "";
    if (found.none())
        throw ConfigFileError(file, " has no configuration section; is it a ВМТ-Р configuration saved in "
                                     "Windows-1251?" + lineEnds);
    // The version's section is never applied: a file of it alone would
    // load as if it had worked and change nothing.
    if (found == SectionSet().set(VersionParam))
        throw ConfigFileError(file, " has none of the sections that loading applies (" + AppliedSectionNames() +
                                         "), only " + MessageText(SectionName(VersionParam)) +
                                         ", which loading never applies" + lineEnds);
    params = std::move(applied);
    return found;
}

void RequireCompleteFile(const LineGroups& groups, SectionSet found, const std::string& file) {
    std::string missing;
    int count = 0;
    for (int position : kFileOrder) {
        if (found.test(static_cast<size_t>(position))) continue;
        missing += (count++ ? ", " : "") + MessageText(SectionName(position));
    }
    if (count > 0)
        throw ConfigFileError(file, std::string(" lacks the section") + (count > 1 ? "s " : " ") + missing +
                                         ", which every saved configuration holds; the start-up settings would "
                                         "stand in for " + (count > 1 ? "them" : "it"));
    if (groups.EndsWithEmptyLine()) return;
    size_t lastLine = 0;
    std::string lastName;
    groups.ForEachFilled([&](const LineGroup& group, size_t fileLine) {
        lastLine = fileLine + group.size() - 1;
        StringList choices, values;
        ParseSection(group, lastName, choices, values);
    });
    if (SectionPosition(lastName) < 0) lastName.clear();
    throw ConfigFileError(file, lastLine, lastName,
                           "the file ends here, without the empty line that closes every saved section: "
                           "was it cut short?");
}

namespace {

// The text of the configuration file at `path`, in line groups.
LineGroups GroupsOfFile(std::string_view bytes, const std::string& path) {
    if (bytes.size() > MaxConfigBytes) throw ConfigTooLarge();
    return ReadLineGroups(ConfigFileText(bytes, path));
}

LineGroups ReadConfigFile(const std::string& path) { return GroupsOfFile(ReadFileUpTo(path, MaxConfigBytes), path); }

}  // namespace

void LoadConfig(const std::string& path, ParamTable& params) { ApplyLineGroups(ReadConfigFile(path), params, path); }

ParamTable LoadCompleteConfig(const std::string& path) { return CompleteConfigOf(ReadFileUpTo(path, MaxConfigBytes), path); }

ParamTable CompleteConfigOf(std::string_view bytes, const std::string& path) {
    const LineGroups groups = GroupsOfFile(bytes, path);
    ParamTable params = StartParams();
    RequireCompleteFile(groups, ApplyLineGroups(groups, params, path), path);
    return params;
}

}  // namespace vmtr
