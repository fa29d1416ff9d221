#include "cfgfile/config.h"

#include "image/image.h"

namespace vmtr {

std::string FileName;

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr size_t MaxLineLength = 255;  // longer lines are cut on reading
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

std::vector<LineGroup> ReadLineGroups(std::string_view bytes) {
    std::vector<LineGroup> groups(1);
    size_t at = 0;
    while (at < bytes.size() && bytes[at] != kEndOfFile) {
        std::string text;
        bool textEnded = false;  // a 0x1A ends the line's text
        for (; at < bytes.size() && bytes[at] != '\n'; ++at) {
            char c = bytes[at];
            if (c == '\r') continue;
            if (c == kEndOfFile) textEnded = true;
            if (!textEnded && text.size() < MaxLineLength) text += c;
        }
        if (at < bytes.size()) ++at;  // the LF
        if (text.empty())
            groups.emplace_back();
        else
            groups.back().push_back(std::move(text));
    }
    return groups;
}

void ParseSection(const LineGroup& group, std::string& name, StringList& choices, StringList& values) {
    name.clear();
    if (group.empty()) return;
    bool inside = false;
    GetToken(group[0], 0, name, inside);
    std::string token;
    for (int n = 1; GetToken(group[0], n, token, inside); ++n)
        if (inside) choices.Add(token);
    for (size_t line = 1; line < group.size(); ++line) values.Add(group[line]);
}

void ApplyLineGroups(const std::vector<LineGroup>& groups, ParamTable& params) {
    for (const LineGroup& group : groups) {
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
    }
}

void LoadConfig(const std::string& path, ParamTable& params) {
    const std::string bytes = ReadFileUpTo(path, MaxConfigBytes);
    if (bytes.size() > MaxConfigBytes) throw EConfigTooLarge();
    ApplyLineGroups(ReadLineGroups(bytes), params);
}

}  // namespace vmtr
