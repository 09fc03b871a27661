// Each transform, on each path this processor can take, against memcpy of
// the same bytes measured in the same run, on hot buffers:
//   kernels_bench [--quiet] [--crossover] [benchmark flags]
// opaque and alphagray are compared with memcpy of the frame, expand with
// memcpy of the bytes it writes (twice the frame). GB/s counts those bytes.
// After the runs a table gives, per case, the median ms per frame, GB/s and
// the ratio to memcpy. --quiet leaves out the per-run lines; --crossover
// adds expand with and without streaming stores over a range of
// destination sizes, to place the threshold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pixels/paths.h"
#include "tests/support/xorshift.h"

namespace {

struct frame_size {
  int32_t w, h;
};

const frame_size sizes[] = {
    {256, 256}, {1280, 720}, {1920, 1080}, {3840, 2160}};

struct free_deleter {
  void operator()(uint32_t* p) const { std::free(p); }
};
using words = std::unique_ptr<uint32_t, free_deleter>;

// Cache-line aligned, every page touched, filled with varied words.
words make_words(size_t n, uint32_t seed) {
  const size_t bytes = (n * 4 + 63) / 64 * 64;
  words p(static_cast<uint32_t*>(std::aligned_alloc(64, bytes)));
  if (!p) {
    std::fprintf(stderr, "out of memory\n");
    std::exit(1);
  }
  uint32_t x = xorshift_start(seed);
  for (size_t i = 0; i < n; ++i)
    p.get()[i] = xorshift_next(&x);
  return p;
}

// The buffers of one frame size, made on first use and kept for the run.
struct frame_buffers {
  words frame;  // in place transforms
  words source; // of expand
  words wide;   // expand's destination, memcpy source of 2n words
  words copy;   // memcpy destination of up to 2n words
};

frame_buffers& buffers_for(int32_t w, int32_t h) {
  static std::map<std::pair<int32_t, int32_t>, frame_buffers> all;
  frame_buffers& b = all[{w, h}];
  if (!b.frame) {
    const size_t n = size_t(w) * size_t(h);
    b.frame = make_words(n, 1);
    b.source = make_words(n, 2);
    b.wide = make_words(2 * n, 3);
    b.copy = make_words(2 * n, 4);
  }
  return b;
}

std::string size_name(int32_t w, int32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// One pass untimed, so the buffers are hot, then the timed passes.
template <typename Pass>
void run_passes(benchmark::State& state, size_t bytes, Pass pass) {
  pass();
  for (auto _ : state) {
    pass();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Every case in the order registered, which the table keeps.
std::vector<std::string>& case_names() {
  static std::vector<std::string> names;
  return names;
}

void add(const std::string& name, std::function<void(benchmark::State&)> fn) {
  case_names().push_back(name);
  benchmark::RegisterBenchmark(name.c_str(), fn)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void register_frame(int32_t w, int32_t h) {
  const std::string sz = size_name(w, h);
  const size_t n = size_t(w) * size_t(h);
  add("memcpy/" + sz + "/frame", [=](benchmark::State& s) {
    frame_buffers& b = buffers_for(w, h);
    run_passes(s, 4 * n,
               [&] { std::memcpy(b.copy.get(), b.frame.get(), 4 * n); });
  });
  add("memcpy/" + sz + "/double", [=](benchmark::State& s) {
    frame_buffers& b = buffers_for(w, h);
    run_passes(s, 8 * n,
               [&] { std::memcpy(b.copy.get(), b.wide.get(), 8 * n); });
  });
  for (size_t i = 0; i < pixel_path_count; ++i) {
    const pixel_path* path = all_pixel_paths[i];
    if (!cpu::has(path->needs))
      continue;
    add("opaque/" + sz + "/" + path->name, [=](benchmark::State& s) {
      frame_buffers& b = buffers_for(w, h);
      run_passes(s, 4 * n,
                 [&] { opaque_pixels_on(*path, b.frame.get(), w, h); });
    });
    add("alphagray/" + sz + "/" + path->name, [=](benchmark::State& s) {
      frame_buffers& b = buffers_for(w, h);
      run_passes(s, 4 * n,
                 [&] { alpha_to_gray_on(*path, b.frame.get(), w, h); });
    });
    add("expand/" + sz + "/" + path->name, [=](benchmark::State& s) {
      frame_buffers& b = buffers_for(w, h);
      run_passes(s, 8 * n, [&] {
        expand_alpha_on(*path, b.source.get(), w, h, b.wide.get());
      });
    });
  }
}

// expand at width 1920 over destinations of 4 to 128 MiB, streaming and
// not, on the preferred path; memcpy of the same bytes beside each.
void register_crossover() {
  const pixel_path* path = &best_pixel_path();
  if (!path->expand_stream_run)
    return;
  for (int mib : {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 64, 96, 128}) {
    const int32_t w = 1920;
    const int32_t h = int32_t((size_t(mib) << 20) / (8 * size_t(w)));
    const std::string sz = size_name(w, h);
    const size_t n = size_t(w) * size_t(h);
    add("memcpy/" + sz + "/double", [=](benchmark::State& s) {
      frame_buffers& b = buffers_for(w, h);
      run_passes(s, 8 * n,
                 [&] { std::memcpy(b.copy.get(), b.wide.get(), 8 * n); });
    });
    for (int streamed = 0; streamed < 2; ++streamed) {
      const std::string kind = streamed ? "streamed" : "cached";
      add("expand-" + kind + "/" + sz + "/" + path->name,
          [=](benchmark::State& s) {
            frame_buffers& b = buffers_for(w, h);
            run_passes(s, 8 * n, [&] {
              expand_alpha_on(*path, b.source.get(), w, h, b.wide.get(),
                              streamed ? 0 : SIZE_MAX);
            });
          });
    }
  }
}

// Keeps the real time of every repetition of every case, and optionally
// shows the runs as the console reporter does.
class collector : public benchmark::ConsoleReporter {
public:
  explicit collector(bool quiet) : quiet_(quiet) {}
  bool ReportContext(const Context& context) override {
    return quiet_ || ConsoleReporter::ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        auto& t = times_[r.run_name.function_name];
        const double ms = r.GetAdjustedRealTime();
        t.ms.push_back(ms);
        if (r.counters.count("bytes_per_second"))
          t.bytes = r.counters.at("bytes_per_second").value * ms / 1e3;
      }
    if (!quiet_)
      ConsoleReporter::ReportRuns(runs);
  }

  struct figures {
    std::vector<double> ms;
    double bytes = 0; // per frame
  };
  const std::map<std::string, figures>& times() const { return times_; }

private:
  bool quiet_;
  std::map<std::string, figures> times_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// name is transform/size/path; prints one line against memcpy/size/kind.
void print_line(const std::map<std::string, collector::figures>& times,
                const std::string& name) {
  const size_t a = name.find('/');
  const size_t b = name.find('/', a + 1);
  const std::string transform = name.substr(0, a);
  const std::string sz = name.substr(a + 1, b - a - 1);
  const std::string path = name.substr(b + 1);
  const bool wide = transform.compare(0, 6, "expand") == 0;
  const auto base = times.find("memcpy/" + sz + (wide ? "/double" : "/frame"));
  const auto& f = times.at(name);
  const double ms = median(f.ms);
  double ratio = 0;
  if (base != times.end())
    ratio = ms / median(base->second.ms);
  // GB/s from the median time, so it agrees with ms per frame.
  const double gbs = ms > 0 ? f.bytes / ms / 1e6 : 0;
  std::printf("%-16s %-10s %-7s %9.4f %8.2f %9.4f %7.2f\n", transform.c_str(),
              sz.c_str(), path.c_str(), ms, gbs,
              base != times.end() ? median(base->second.ms) : 0.0, ratio);
}

void print_table(const collector& c) {
  const auto& times = c.times();
  std::printf("\n%-16s %-10s %-7s %9s %8s %9s %7s\n", "transform", "size",
              "path", "ms/frame", "GB/s", "memcpy ms", "ratio");
  for (const auto& name : case_names())
    if (name.compare(0, 7, "memcpy/") != 0 && times.count(name))
      print_line(times, name);
}

} // namespace

int main(int argc, char** argv) {
  bool quiet = false;
  bool crossover = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quiet") == 0)
      quiet = true;
    else if (std::strcmp(argv[i], "--crossover") == 0)
      crossover = true;
    else
      args.push_back(argv[i]);
  }
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data()))
    return 1;

  for (const frame_size& s : sizes)
    register_frame(s.w, s.h);
  if (crossover)
    register_crossover();

  std::printf("dispatcher's choice here: %s; expand streams above %zu MiB\n",
              best_pixel_path().name, expand_stream_bytes >> 20);
  std::fflush(stdout);
  collector c(quiet);
  benchmark::RunSpecifiedBenchmarks(&c);
  print_table(c);
  benchmark::Shutdown();
  return 0;
}
