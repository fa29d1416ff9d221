// How the configurator's errors and questions read in a window's boxes.
#pragma once

#include <string>

namespace vmtr {

// The error box's text for a message: a full stop follows when the
// message's last character sorts after "." ("Error opening port COM1." but
// "List index out of bounds (3)").
std::string ErrorBoxText(const std::string& message);

// The title of the error and question boxes: the program file's name
// (`programPath`, UTF-8, '/' or '\\' ending its folders) up to its first
// full stop, every letter after the first in lower case ("vmtr-config").
std::string TitleOfProgram(const std::string& programPath);

}  // namespace vmtr
