// Parses per second on a mix shaped like the addresses the frame handles: instance addresses
// with and without ports, paths and queries, IDN hosts, IP literals and relative references.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "platform/url/url.h"

namespace {

using velmora::platform::url::Url;

const std::vector<std::string_view> kAbsolute = {
    "https://team.velmora.app",
    "https://team.velmora.app/",
    "https://team.velmora.app:8443/",
    "https://acme.velmora.app/app/channels/general?view=thread&id=42#msg-1187",
    "https://Team.Velmora.App:443/Login?next=%2Fhome",
    "https://sso.example.com/oauth2/authorize?client_id=velmora&redirect_uri=https%3A%2F%2Fteam.velmora.app%2Fcb&state=abc",
    "https://bücher.example/katalog/neu",
    "https://münchen.velmora.app/",
    "http://192.168.1.20:8080/status",
    "http://[2001:db8::1]:8443/api/v1/health",
    "http://127.0.0.1:50123/callback?app_port=50123&app_nonce=3f9a",
    "https://velmora.app/download/latest.json",
    "mailto:support@velmora.app?subject=Hallo",
    "file:///home/user/Downloads/report.pdf",
};

const std::vector<std::string_view> kRelative = {
    "/app/settings",
    "../profile?tab=security",
    "channel/42#bottom",
    "?q=release+notes",
    "//cdn.velmora.app/assets/app.js",
};

void BM_ParseAbsolute(benchmark::State& state) {
  // Sums every input's size over all iterations, so the reported byte rate covers everything
  // parsed.
  size_t bytes = 0;
  for (auto _ : state) {
    for (std::string_view input : kAbsolute) {
      auto url = Url::parse(input);
      benchmark::DoNotOptimize(url);
      bytes += input.size();
    }
  }
  // Items are iterations times the list's 14 addresses: 1000 iterations report 14000 parses.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kAbsolute.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseAbsolute);

void BM_ParseRelative(benchmark::State& state) {
  // Parsed once, outside the timed loop; the dereference assumes this address parses.
  const Url base = *Url::parse("https://team.velmora.app/app/home/index.html?x=1");
  for (auto _ : state) {
    for (std::string_view input : kRelative) {
      // Every entry is resolved against the base; the form starting with "//" takes only the
      // base's scheme.
      auto url = Url::parse(input, &base);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRelative.size()));
}
BENCHMARK(BM_ParseRelative);

// The most common single case: an instance address typed into the rail.
void BM_ParseInstanceAddress(benchmark::State& state) {
  // The literal is parsed anew each iteration; only the parse is timed.
  for (auto _ : state) benchmark::DoNotOptimize(Url::parse("https://team.velmora.app:8443/app/"));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseInstanceAddress);

void BM_ParseIdnHost(benchmark::State& state) {
  // A single host written with non-ASCII bytes, timed alone.
  for (auto _ : state) benchmark::DoNotOptimize(Url::parse("https://m\xC3\xBCnchen.velmora.app/"));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseIdnHost);

// The whole mix, as the figure to report.
void BM_ParseMix(benchmark::State& state) {
  // Same base as BM_ParseRelative, so the mix's relative half matches that benchmark.
  const Url base = *Url::parse("https://team.velmora.app/app/home/index.html?x=1");
  for (auto _ : state) {
    for (std::string_view input : kAbsolute) benchmark::DoNotOptimize(Url::parse(input));
    for (std::string_view input : kRelative) benchmark::DoNotOptimize(Url::parse(input, &base));
  }
  // Each iteration parses 14 absolute and 5 relative addresses, so it counts 19 items.
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * (kAbsolute.size() + kRelative.size())));
}
BENCHMARK(BM_ParseMix);

}  // namespace

BENCHMARK_MAIN();
