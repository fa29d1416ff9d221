/*
 * Writes a JSON value as one line, after Utf8Only has rebuilt it with its texts and keys escaped.
 */
#include "journal/json_lines.h"

#include "text/cp1251.h"

namespace vmtr {

namespace {

Json Utf8Only(const Json& value) {
    if (value.is_string()) return WithInvalidBytesEscaped(value.get_ref<const std::string&>());
    if (value.is_array()) {
        Json array = Json::array();
        for (const Json& item : value) array.push_back(Utf8Only(item));
        return array;
    }
    if (value.is_object()) {
        Json object = Json::object();
        for (const auto& [key, item] : value.items()) object[WithInvalidBytesEscaped(key)] = Utf8Only(item);
        return object;
    }
    return value;
}

}  // namespace

// dump raises on invalid UTF-8, so escaping comes first; without an indent it adds no line breaks.
std::string JsonLine(Json value) { return Utf8Only(value).dump() + "\n"; }

}  // namespace vmtr
