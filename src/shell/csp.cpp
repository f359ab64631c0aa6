/*
 * Copies the directive table into a policy that can be edited, adds the script hashes to it, and
 * joins it into one header value.
 */
#include "shell/csp.h"

#include <algorithm>
#include <vector>

namespace shell {

std::string build_content_security_policy(std::span<const CspDirective> directives,
                                          std::span<const std::string_view> script_hashes) {
  struct Directive {
    std::string_view name;
    std::vector<std::string> sources;
  };
  std::vector<Directive> policy;
  for (auto& directive : directives)
    policy.push_back({directive.name, {directive.sources.begin(), directive.sources.end()}});

  // Without hashes the table is written out as it stands, and no script-src is added.
  if (!script_hashes.empty()) {
    auto script = std::find_if(policy.begin(), policy.end(),
                               [](const Directive& d) { return d.name == "script-src"; });
    // Inserting may move the vector's elements, so `script` is taken again from the result.
    if (script == policy.end()) script = policy.insert(policy.end(), {"script-src", {}});
    auto& sources = script->sources;
    // An existing script-src that lacks 'self' gains it too.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
      sources.push_back("'self'");
    for (auto& hash : script_hashes) sources.emplace_back(hash);
  }

  std::string header;
  for (auto& directive : policy) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (auto& source : directive.sources) header += " " + source;
  }
  return header;
}

}  // namespace shell
