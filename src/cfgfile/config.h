// The ".cfg" configuration file: one section per parameter, cp1251 text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cfgfile/fileio.h"
#include "model/params.h"

namespace vmtr {

// The path that the file commands last chose.
extern std::string FileName;

// Appends the section of `param` to `file`: its header line, its value lines
// and the empty line that closes it. Every line ends with CR LF.
void WriteParam(std::string& file, const T_Param& param);

// The whole file for `params`, sections in file order.
std::string ConfigText(const ParamTable& params);

// Writes the file for `params` to `path`, replacing any file there only once
// the new one is complete.
void SaveConfig(const std::string& path, const ParamTable& params);

using LineGroup = std::vector<std::string>;

// Splits file bytes into line groups at empty lines.
std::vector<LineGroup> ReadLineGroups(std::string_view bytes);

// Splits one line group into its section name, the choices of its header
// line and its value lines (appended to the lists the caller supplies).
void ParseSection(const LineGroup& group, std::string& name, StringList& choices, StringList& values);

// Applies each line group that names a parameter to `params`, in file order.
void ApplyLineGroups(const std::vector<LineGroup>& groups, ParamTable& params);

// A configuration file is under 2 KB; the reader refuses anything beyond
// this, so that an endless input (/dev/zero, a FIFO) ends at once.
inline constexpr size_t MaxConfigBytes = 1 << 20;

class EConfigTooLarge : public std::runtime_error {
public:
    EConfigTooLarge() : std::runtime_error("File too large: a configuration file holds at most 1 MB") {}
};

// Reads the file at `path` and applies it to `params`. Read failures come
// before anything is applied.
void LoadConfig(const std::string& path, ParamTable& params);

}  // namespace vmtr
