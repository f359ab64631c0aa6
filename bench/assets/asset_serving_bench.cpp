// Time to answer a request for each embedded interface file: Brotli decompression, the content
// type and the headers, as the scheme handler gets them; against copying the same decompressed
// bytes, which is what answering from kept (already decompressed) bytes would cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/asset_store.h"
#include "shell/config.h"

namespace {

constexpr std::string_view origin = "velto://localhost";

void serve(benchmark::State& state, std::string_view path) {
  const auto& table = shell::embedded_assets();
  const auto& csp = shell::app_config().csp;
  std::string uri = std::string(origin) + std::string(path);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = shell::serve_asset(table, csp, origin, uri);
    if (!response) {
      state.SkipWithError(response.error().c_str());
      return;
    }
    bytes = response->body.size();
    benchmark::DoNotOptimize(response->body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void copy_kept(benchmark::State& state, std::string_view path) {
  auto kept = shell::get_asset(shell::embedded_assets(), path);
  if (!kept) {
    state.SkipWithError("no such asset");
    return;
  }
  for (auto _ : state) {
    std::string body = *kept;
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kept->size()));
}

// One JSON line per asset: its path, the bytes stored in the program and the bytes served.
void print_sizes() {
  for (const auto& asset : shell::embedded_assets().entries) {
    auto served = shell::get_asset(shell::embedded_assets(), asset.path);
    std::printf("{\"path\":\"%.*s\",\"stored\":%zu,\"served\":%zu}\n",
                static_cast<int>(asset.path.size()), asset.path.data(), asset.brotli.size(),
                served ? served->size() : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--sizes") {
    print_sizes();
    return 0;
  }
  for (const auto& asset : shell::embedded_assets().entries) {
    benchmark::RegisterBenchmark(("serve" + std::string(asset.path)).c_str(), serve, asset.path);
    benchmark::RegisterBenchmark(("copy" + std::string(asset.path)).c_str(), copy_kept, asset.path);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
