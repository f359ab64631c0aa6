/*
 * Fills an address template by percent-encoding the version and then replacing each named
 * placeholder twice over, first in its percent-encoded spelling and then in plain braces.
 */
#include "updater/endpoint.h"

namespace updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that contains its own placeholder
  // cannot loop forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string percent_encode_version(std::string_view version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : version) {
    if (c < 0x20 || c >= 0x7f || c == '+') {
      encoded += '%';
      // High four bits first, then the low four: "+" is 0x2B and becomes "%2B".
      encoded += hex[c >> 4];
      encoded += hex[c & 0xf];
    } else {
      encoded += static_cast<char>(c);
    }
  }
  return encoded;
}

std::string fill_endpoint(std::string_view endpoint_template, const EndpointValues& values) {
  std::string url(endpoint_template);
  auto version = percent_encode_version(values.current_version);
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"current_version", version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type}};
  for (auto& [name, value] : fields)
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (auto& [name, value] : fields) replace_all(url, "{{" + std::string(name) + "}}", value);
  return url;
}

}  // namespace updater
