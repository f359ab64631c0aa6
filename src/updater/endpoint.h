// Filling an update endpoint template: {{current_version}}, {{target}}, {{arch}} and
// {{bundle_type}}, written plainly or percent-encoded as in a parsed address.
#pragma once

#include <string>
#include <string_view>

namespace updater {

struct EndpointValues {
  std::string_view current_version;
  std::string_view target;       // operating-system word, or the check's target
  std::string_view arch;         // "x86_64", ...
  std::string_view bundle_type;  // package-kind word or "unknown"
};

// Control characters, DEL, "+" and non-ASCII bytes as %XX (upper-case hexadecimal).
std::string percent_encode_version(std::string_view version);

std::string fill_endpoint(std::string_view endpoint_template, const EndpointValues& values);

}  // namespace updater
