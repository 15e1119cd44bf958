#pragma once
// What every benchmark shares: timing of ours and its reference side by side, and one printed
// line per figure with the reference and the ratio.
//
//   keep(v)                    stops the compiler from dropping the work that made v.
//   seconds(f)                 one timed call of f.
//   side_by_side(n, ours, ref) runs both n times, alternating, and gives each one's median time
//                              (the machines are shared: alternating spreads the noise over both).
//   figure(...)                prints "name: ours X unit, reference Y unit, ratio R, target T: met".
//                              The ratio is always ours over the reference on the printed figure;
//                              `higher` says which way the target points.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace brelk::bench {

using Clock = std::chrono::steady_clock;

template <class T>
inline void keep(const T& v) {
  asm volatile("" : : "r,m"(v) : "memory");
}

template <class F>
double seconds(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Pair {
  double ours = 0;  // median seconds
  double ref = 0;
};

template <class A, class B>
Pair side_by_side(int rounds, A&& ours, B&& ref) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(seconds(ours));
    b.push_back(seconds(ref));
  }
  return {median(a), median(b)};
}

// One result line. `target` is the bound on the ratio; `higher`: the ratio must be at least the
// bound (throughput), otherwise at most (time, memory).
inline bool figure(const std::string& name, double ours, double ref, const std::string& unit,
                   double target, bool higher, const std::string& ref_name = "reference") {
  double ratio = ref != 0 ? ours / ref : 0;
  bool met = higher ? ratio >= target : ratio <= target;
  std::printf("%-46s ours %10.2f %-5s %s %10.2f %-5s ratio %5.2f  target %s %.2f: %s\n",
              name.c_str(), ours, unit.c_str(), ref_name.c_str(), ref, unit.c_str(), ratio,
              higher ? ">=" : "<=", target, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

// A figure with its reference and ratio but no target of its own.
inline void shown(const std::string& name, double ours, double ref, const std::string& unit,
                  const std::string& ref_name = "reference") {
  std::printf("%-46s ours %10.2f %-5s %s %10.2f %-5s ratio %5.2f\n", name.c_str(), ours,
              unit.c_str(), ref_name.c_str(), ref, unit.c_str(), ref != 0 ? ours / ref : 0);
  std::fflush(stdout);
}

// A figure held against a fixed bound instead of a reference measured in the run.
inline bool bound(const std::string& name, double ours, const std::string& unit, double limit) {
  bool met = ours < limit;
  std::printf("%-46s ours %10.2f %-5s bound     %10.2f %-5s ratio %5.2f  target <  1.00: %s\n",
              name.c_str(), ours, unit.c_str(), limit, unit.c_str(), ours / limit,
              met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

inline void note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace brelk::bench
