#include "cfgfile/config.h"

#include <algorithm>

#include "image/image.h"

namespace vmtr {

std::string FileName;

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
constexpr int kFileOrder[] = {P_Version, P_Code, P_Signal, P_Quartz, P_Atten, P_Loop, P_Kits, P_Extra};

}  // namespace

void WriteParam(std::string& file, const T_Param& param) {
    file += "/" + param.Name + " < ";
    for (const std::string& choice : param.Choices.Items()) file += choice + " | ";
    file += std::string(">") + kLineEnd;
    for (const std::string& value : param.Values.Items()) {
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
    size_t at = 0;
    // Whole lines at a time: the searches are the C library's, far quicker
    // than a look at every byte.
    while (at < bytes.size() && bytes[at] != kEndOfFile) {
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
            groups.filled_.push_back({groups.count_ - 1, groups.lineEnds_.size() - 1, 0});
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

void ApplyLineGroups(const LineGroups& groups, ParamTable& params) {
    // Empty groups name no section and are passed over.
    groups.ForEachFilled([&](const LineGroup& group) {
        std::string name;
        StringList choices, values;
        ParseSection(group, name, choices, values);
        // Choices read from the file are never applied.
        for (int position : kFileOrder) {
            T_Param& param = params[position];
            if (name != param.Name) continue;
            if (position == P_Version) {
                // the version a file holds is never applied
            } else if (position == P_Kits) {
                for (int channel = 0; channel < KitCount; ++channel)
                    param.Values.Put(channel, values.Get(channel));
            } else if (position == P_Extra) {
                param.Values = values;
            } else {
                param.Values.Put(0, values.Get(0));
            }
            break;
        }
    });
}

void LoadConfig(const std::string& path, ParamTable& params) {
    const std::string bytes = ReadFileUpTo(path, MaxConfigBytes);
    if (bytes.size() > MaxConfigBytes) throw EConfigTooLarge();
    ApplyLineGroups(ReadLineGroups(bytes), params);
}

}  // namespace vmtr
