#pragma once

#include <string>
#include <string_view>

namespace talvoren::net {

// The sets of bytes a URL component writes as "%XX". Each set contains the
// one before it, except that the fragment and query sets both extend the
// C0-control set. Every byte above 0x7E belongs to every set, so encoding
// UTF-8 byte by byte gives the same result as encoding code points.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it is in `set`.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces every "%XX" (two hex digits) by its byte; other bytes are kept.
std::string percent_decode(std::string_view bytes);

bool is_ascii_alpha(int c);
bool is_ascii_digit(int c);
bool is_ascii_hex_digit(int c);
int hex_value(int c);
char ascii_lower(char c);

}  // namespace talvoren::net
