// What an HTTP header the page hands to the host may contain: a request never carries a header
// that could split it or smuggle another one.
#pragma once

#include <string_view>

namespace shell {

// A header name: one token of visible ASCII without separators.
bool is_header_name(std::string_view text);
// A header value: anything but CR, LF and NUL.
bool is_header_value(std::string_view text);

}  // namespace shell
