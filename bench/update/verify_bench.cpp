// Verifying a 100 MB release as a download does (hashed in the pieces it arrives in, then the
// signatures checked against the hash) against libsodium's raw BLAKE2b-512 over the same bytes
// in memory, in one run.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>

#include "bench_release.h"
#include "updater/minisign.h"

namespace {

// Sets the cost of verifying a signed release file beside the bare hash of the same bytes, so that
// the difference shows what mapping, piecewise hashing and signature checks add. Both benchmarks
// share one release, built on the first call to this function and kept until main removes its
// folder. Both report bytes processed, which makes their throughput directly comparable.
const bench_release::Release& release() {
  static const auto made = bench_release::make_release("0.2.4");
  return made;
}

// The size of the pieces a download hands the hash.
constexpr std::size_t piece_bytes = 64u << 10;

void VerifyReleaseFile(benchmark::State& state) {
  auto& signed_release = release();
  static const std::string file = bench_release::read_file(signed_release.file);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  for (auto _ : state) {
    updater::StreamingBlake2b hasher;
    for (std::size_t at = 0; at < bytes.size(); at += piece_bytes)
      hasher.update(bytes.subspan(at, std::min(piece_bytes, bytes.size() - at)));
    auto verified =
        updater::verify_update(signed_release.public_key_base64, signed_release.signature_base64,
                               {{}, hasher.finish()}, "0.2.4", true);
    if (!verified) state.SkipWithError(verified.error().c_str());
    benchmark::DoNotOptimize(verified);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          bench_release::release_bytes);
}

void RawBlake2b512(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the file is read into memory once.
  static const std::string bytes = bench_release::read_file(release().file);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  for (auto _ : state) {
    // The 64-byte output length selects BLAKE2b-512, and the null key makes it the plain unkeyed
    // hash.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          bench_release::release_bytes);
}

BENCHMARK(VerifyReleaseFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RawBlake2b512)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // libsodium must be initialised before either benchmark uses it; a negative result means
  // failure, while 1 means it was already initialised.
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(release().directory);
  return 0;
}
