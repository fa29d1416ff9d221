// The ".cfg" configuration file: one section per parameter, cp1251 text.
#pragma once

#include <bitset>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "os/fileio.h"
#include "model/params.h"

namespace vmtr {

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
void WriteParam(std::string& file, const Parameter& param);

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
    // Calls `visit` with each group that holds lines and the number of its
    // first line in the file (from 1), in file order.
    template <class Visit>
    void ForEachFilled(Visit&& visit) const {
        for (const Range& range : filled_) visit(Lines(range), range.fileLine);
    }
    // Whether the file ends with an empty line, as a saved file does: the
    // empty line that closes its last section.
    bool EndsWithEmptyLine() const { return filled_.empty() || filled_.back().group + 1 < count_; }
    // Whether the file's lines end in CR alone (an old Mac's line ends), which
    // ends no line here: it holds CRs and no LF.
    bool HasCrLineEnds() const { return crLineEnds_; }

private:
    friend LineGroups ReadLineGroups(std::string_view bytes);
    struct Range {
        size_t group;      // its position among all groups
        size_t firstLine;  // its first line in lineEnds_
        size_t lines;
        size_t fileLine;   // the number of its first line in the file, from 1
    };
    LineGroup Lines(const Range& range) const;

    std::string text_;               // the kept text of every line, one after another
    std::vector<size_t> lineEnds_;   // where each line ends in text_
    std::vector<Range> filled_;      // the groups that hold lines
    size_t count_ = 1;
    bool crLineEnds_ = false;
};

// A configuration file that cannot be loaded for what it holds. The text
// names the file and, where one is to blame, the line and the section:
// "site.cfg, line 51, section Комплекты: ...".
class ConfigFileError : public NamedFileError {
public:
    // An error at `line` (from 1), inside the section named `section`
    // (cp1251; empty when the line is in none).
    ConfigFileError(const std::string& file, size_t line, const std::string& section, const std::string& reason);
    // An error of the whole file: the text is `file` followed by `rest`.
    ConfigFileError(const std::string& file, const std::string& rest);
    size_t line = 0;      // 0 for the whole file
    std::string section;  // cp1251
};

// The bytes of the configuration file `file` as the table's cp1251 text.
// Files are cp1251; a file that is UTF-8 (it begins with a byte-order mark,
// or it is valid UTF-8 and holds non-ASCII text, as today's editors save) is
// converted, and a character that cp1251 lacks is an ConfigFileError
// naming its line. Text in cp1251 is hardly ever valid UTF-8: each of its
// letters (0xC0 to 0xFF) would have to be followed by one of the rare
// characters 0x80 to 0xBF.
std::string ConfigFileText(std::string_view bytes, const std::string& file);

// Splits file text into line groups at empty lines.
LineGroups ReadLineGroups(std::string_view bytes);

// Splits one line group into its section name, the choices of its header
// line and its value lines (appended to the lists the caller supplies).
void ParseSection(const LineGroup& group, std::string& name, StringList& choices, StringList& values);

// The sections a file holds, by the positions of their parameters.
using SectionSet = std::bitset<ParamCount>;

// Applies each line group that names a parameter to `params`, in file
// order, all or nothing: on any error `params` is left as it was. A file in
// which no section is found is not a configuration and is refused; so is
// one of which nothing would be applied (the version's section alone, as a
// saved file with line ends of CR alone gives), and a section short of
// value lines. `file` names the file in errors. Returns
// the sections found.
SectionSet ApplyLineGroups(const LineGroups& groups, ParamTable& params, const std::string& file);

// Raises ConfigFileError unless the file holds every section that a saved
// file holds (naming the missing ones) and ends with the empty line that
// closes its last one (else it was cut short inside it).
void RequireCompleteFile(const LineGroups& groups, SectionSet found, const std::string& file);

// A configuration file is under 2 KB; the reader refuses anything beyond
// this, so that an endless input (/dev/zero, a FIFO) ends at once.
inline constexpr size_t MaxConfigBytes = 1 << 20;

class ConfigTooLarge : public std::runtime_error {
public:
    ConfigTooLarge() : std::runtime_error("File too large: a configuration file holds at most 1 MB") {}
};

// Reads the file at `path` and applies it to `params`, all or nothing, as
// the window loads: a parameter without a section keeps its value.
void LoadConfig(const std::string& path, ParamTable& params);

// The start-up table with the file at `path` applied, for the commands that
// begin from it: the file must be complete (RequireCompleteFile), since the
// start-up values would silently stand in for whatever it lacks.
ParamTable LoadCompleteConfig(const std::string& path);
// The same of the file's bytes, read already (ReadFileUpTo(path,
// MaxConfigBytes)), for a caller that keeps them: `path` names the file in
// errors.
ParamTable CompleteConfigOf(std::string_view bytes, const std::string& path);

}  // namespace vmtr
