/*
 * Formats byte counts and durations by exact division, so a value is never rounded.
 */
#include "updater/quantity_text.h"

namespace updater {

std::string size_text(std::uint64_t bytes) {
  // Zero takes this branch and reads as "0 MiB".
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string seconds_text(std::uint64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " milliseconds";
}

}  // namespace updater
