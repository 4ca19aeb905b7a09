#pragma once

#include <string>
#include <string_view>

namespace talvoren::metadata {

// `text` as the inside of a JSON string (without the quotes): quote and
// backslash escaped, the control characters by their short escape or as
// \u00xx, every other byte (0x7F, "/" and all of multi-byte UTF-8) unchanged.
// Bytes are not checked for UTF-8; a writer that must produce readable JSON
// checks that first.
std::string escape_json_text(std::string_view text);

}  // namespace talvoren::metadata
