// Lengths and times as the updater's errors show them.
#pragma once

#include <cstdint>
#include <string>

namespace updater {

// In the largest unit that holds it whole: "512 MiB", "64 KiB", "1000 bytes".
std::string size_text(std::uint64_t bytes);
// "60 seconds", or "1500 milliseconds" when it is not whole seconds.
std::string seconds_text(std::uint64_t ms);

}  // namespace updater
