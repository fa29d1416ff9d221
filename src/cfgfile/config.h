// The ".cfg" configuration file: one section per parameter, cp1251 text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "os/fileio.h"
#include "model/params.h"

namespace vmtr {

// The path that the file commands last chose.
extern std::string FileName;

// Configuration files end in ".cfg": a name typed without an extension gets
// it, and a name that ends in it (any letter case) is read as one.
inline constexpr char ConfigExtension[] = ".cfg";
bool HasConfigExtension(const std::string& path);
std::string WithConfigExtension(const std::string& path);
// The extension of the file name at the end of `path`, its dot included:
// "" for none. A leading dot begins a hidden name, not an extension.
std::string ExtensionOf(const std::string& path);

// Appends the section of `param` to `file`: its header line, its value lines
// and the empty line that closes it. Every line ends with CR LF.
void WriteParam(std::string& file, const T_Param& param);

// The whole file for `params`, sections in file order.
std::string ConfigText(const ParamTable& params);

// Writes the file for `params` to `path`, replacing any file there only once
// the new one is complete.
void SaveConfig(const std::string& path, const ParamTable& params);

// The lines of one line group. They view the buffer of the LineGroups they
// come from and live as long as it does.
using LineGroup = std::vector<std::string_view>;

// A file's line groups, in file order. The kept text of every line shares
// one buffer and a group is a range of lines; a group without lines is only
// counted, since it cannot name a section. Memory thus grows with the bytes
// kept, not with the number of empty lines.
class LineGroups {
public:
    // Every group, the empty ones included: n empty lines give n + 1.
    size_t size() const { return count_; }
    // The lines of group `index` (0 .. size() - 1); none for an empty group.
    LineGroup operator[](size_t index) const;
    // Calls `visit` with each group that holds lines, in file order.
    template <class Visit>
    void ForEachFilled(Visit&& visit) const {
        for (const Range& range : filled_) visit(Lines(range));
    }

private:
    friend LineGroups ReadLineGroups(std::string_view bytes);
    struct Range {
        size_t group;      // its position among all groups
        size_t firstLine;  // its first line in lineEnds_
        size_t lines;
    };
    LineGroup Lines(const Range& range) const;

    std::string text_;               // the kept text of every line, one after another
    std::vector<size_t> lineEnds_;   // where each line ends in text_
    std::vector<Range> filled_;      // the groups that hold lines
    size_t count_ = 1;
};

// Splits file bytes into line groups at empty lines.
LineGroups ReadLineGroups(std::string_view bytes);

// Splits one line group into its section name, the choices of its header
// line and its value lines (appended to the lists the caller supplies).
void ParseSection(const LineGroup& group, std::string& name, StringList& choices, StringList& values);

// Applies each line group that names a parameter to `params`, in file order.
void ApplyLineGroups(const LineGroups& groups, ParamTable& params);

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
