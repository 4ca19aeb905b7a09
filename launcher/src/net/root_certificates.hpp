#pragma once

#include <string_view>

namespace talvoren::net {

// The PEM bundle of root certificate authorities that HTTPS servers are
// verified against, fixed when the program is built. Not defined by the net
// unit itself: every executable links exactly one root set (the shipped one,
// or in tests the shipped one plus a test CA).
std::string_view root_certificates();

}  // namespace talvoren::net
