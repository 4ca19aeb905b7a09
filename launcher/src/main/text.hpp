#pragma once

#include <string>
#include <string_view>

namespace talvoren {

bool is_valid_utf8(std::string_view bytes);

// The display form of a path or argument: its bytes decoded as UTF-8, each
// maximal invalid subsequence replaced by one U+FFFD.
std::string display_form(std::string_view bytes);

}  // namespace talvoren
