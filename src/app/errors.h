// How the configurator's errors read in the window's error box.
#pragma once

#include <string>

namespace vmtr {

// The error box's text for a message: a full stop follows when the
// message's last character sorts after "." ("Error opening port COM1." but
// "List index out of bounds (3)").
std::string ErrorBoxText(const std::string& message);

}  // namespace vmtr
