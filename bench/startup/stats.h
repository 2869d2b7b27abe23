// Medians and spreads of repeated timings, shared by the start-up drivers.
// Header only and free of any platform header, so that the X11 driver and the
// Win32 driver (which runs under Wine) print the same summary.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace zor514bench {

// The median of `v`, with the first and third quartile, and a 95% confidence
// interval of the median from the order statistics (distribution free).
struct Summary {
  double median = 0;
  double q1 = 0;
  double q3 = 0;
  double lo95 = 0;
  double hi95 = 0;
  std::size_t n = 0;
};

// Linear interpolation between order statistics, as most tools do it.
inline double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(pos);
  const double frac = pos - static_cast<double>(i);
  if (i + 1 >= sorted.size()) return sorted.back();
  return sorted[i] + frac * (sorted[i + 1] - sorted[i]);
}

inline Summary Summarise(std::vector<double> v) {
  Summary s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = Quantile(v, 0.5);
  s.q1 = Quantile(v, 0.25);
  s.q3 = Quantile(v, 0.75);
  // The median lies between the order statistics n/2 -+ 0.98 sqrt(n) with
  // about 95% probability, whatever the distribution.
  const double n = static_cast<double>(v.size());
  const double half = 0.98 * std::sqrt(n);
  const auto lo = static_cast<long>(std::floor(n / 2 - half));
  const auto hi = static_cast<long>(std::ceil(n / 2 + half));
  s.lo95 = v[static_cast<std::size_t>(std::clamp(lo, 0L, static_cast<long>(v.size()) - 1))];
  s.hi95 = v[static_cast<std::size_t>(std::clamp(hi, 0L, static_cast<long>(v.size()) - 1))];
  return s;
}

// One measured start of one program.
struct Run {
  double mappedMs = 0;  // exec to window shown
  double cycleMs = 0;   // exec to process ended, closed as soon as shown
  double closeMs = 0;   // close requested to process ended
  double peakKb = 0;    // peak resident memory (working set under Windows)
  double cpuMs = 0;     // processor time of the process, user and system (0: not measured)
};

// Prints, for every program, the median and quartiles of each figure,
// and for the first program its ratio to each other one, taken round by round
// (the programs alternate, so each round's ratio sees the same background load).
inline void PrintReport(const std::vector<std::string>& names,
                        const std::vector<std::vector<Run>>& runs, std::FILE* out) {
  auto column = [&](std::size_t p, double Run::*field) {
    std::vector<double> v;
    v.reserve(runs[p].size());
    for (const Run& r : runs[p]) v.push_back(r.*field);
    return v;
  };
  std::fprintf(out, "%-22s %5s  %-26s %-26s %-26s %-22s %-20s\n", "program", "runs",
               "mapped ms: median [q1-q3]", "cycle ms: median [q1-q3]", "close ms: median [q1-q3]",
               "peak RSS KiB [q1-q3]", "CPU ms [q1-q3]");
  for (std::size_t p = 0; p < names.size(); ++p) {
    const Summary m = Summarise(column(p, &Run::mappedMs));
    const Summary c = Summarise(column(p, &Run::cycleMs));
    const Summary e = Summarise(column(p, &Run::closeMs));
    const Summary k = Summarise(column(p, &Run::peakKb));
    const Summary u = Summarise(column(p, &Run::cpuMs));
    std::fprintf(out,
                 "%-22s %5zu  %7.1f [%7.1f-%7.1f]    %7.1f [%7.1f-%7.1f]    %7.1f [%7.1f-%7.1f]"
                 "    %7.0f [%6.0f-%6.0f]   %6.1f [%6.1f-%6.1f]\n",
                 names[p].c_str(), m.n, m.median, m.q1, m.q3, c.median, c.q1, c.q3, e.median, e.q1,
                 e.q3, k.median, k.q1, k.q3, u.median, u.q1, u.q3);
  }
  std::fprintf(out, "\nratios of %s, round by round: median [q1-q3] (95%% CI of the median)\n",
               names[0].c_str());
  for (std::size_t p = 1; p < names.size(); ++p) {
    const std::size_t rounds = std::min(runs[0].size(), runs[p].size());
    for (double Run::*field :
         {&Run::mappedMs, &Run::cycleMs, &Run::closeMs, &Run::peakKb, &Run::cpuMs}) {
      if (field == &Run::cpuMs && (runs[0].empty() || runs[0].front().cpuMs == 0)) continue;
      std::vector<double> ratio;
      for (std::size_t i = 0; i < rounds; ++i) {
        if (runs[p][i].*field > 0) ratio.push_back(runs[0][i].*field / (runs[p][i].*field));
      }
      const Summary s = Summarise(ratio);
      const char* what = field == &Run::mappedMs  ? "mapped"
                         : field == &Run::cycleMs ? "cycle"
                         : field == &Run::closeMs ? "close"
                         : field == &Run::peakKb  ? "peak RSS"
                                                  : "CPU";
      std::fprintf(out, "  vs %-20s %-8s %.3f [%.3f-%.3f] (%.3f-%.3f)\n", names[p].c_str(), what,
                   s.median, s.q1, s.q3, s.lo95, s.hi95);
    }
  }
}

}  // namespace zor514bench
