// Files that are only ever added to or made anew, never rewritten: the
// journal, and backups of what a device held.
#pragma once

#include <string>
#include <string_view>

namespace vmtr {

// Appends `bytes` to the file at `path` in one write, the file opened for
// appending (and made, readable by its owner alone, when it is missing):
// programs appending at once each add their bytes whole, one after
// another, on a local file system (on Windows each in its turn, by a lock). Raises FileError; a write cut short (a
// full disk) raises one too, its part left in the file.
void AppendWhole(const std::string& path, std::string_view bytes);

// Makes the file `path` with `bytes` in it, and never takes the name of a
// file that is there: FileError (the file exists) then, and nothing is
// touched. A write that fails leaves no file behind.
void WriteNewFile(const std::string& path, std::string_view bytes);

// Whether a FileError that WriteNewFile raised says the name is taken.
bool NameTaken(int fileErrorCode);

}  // namespace vmtr
