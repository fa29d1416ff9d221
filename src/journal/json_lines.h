// JSON Lines: one JSON object a line, UTF-8. What vmtr-cli --json writes
// and the journal keeps.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vmtr {

// Objects keep their fields in the order they were set: a person reading a
// line finds "type" and "result" first.
using Json = nlohmann::ordered_json;

// `value` as one line, "\n" at its end. Characters other than control
// characters are written as they are, not as \u escapes; every text (keys
// too) is made UTF-8 first: a byte that begins no UTF-8 character (a file
// name's) is written as "\x" and two hex digits, as the text output shows
// it, so that writing never fails on it.
std::string JsonLine(Json value);

}  // namespace vmtr
