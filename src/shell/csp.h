// Content security policy of a served HTML document.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/config.h"

namespace shell {

// Serialises the directive table with the document's script hashes appended to
// `script-src`, which gains "'self'" first when it has to be created: "name src src; name src".
std::string build_content_security_policy(std::span<const CspDirective> directives,
                                          std::span<const std::string_view> script_hashes);

}  // namespace shell
