// Byte counts that stop at the largest value instead of wrapping past 2^64 - 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace kestrune::engine::fs {

inline constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxBytes - b ? kMaxBytes : a + b;
}

// The same on a shared counter.
inline void saturating_add(std::atomic<std::uint64_t>& total, std::uint64_t bytes,
                           std::memory_order order = std::memory_order_relaxed) {
  std::uint64_t seen = total.load(std::memory_order_relaxed);
  while (!total.compare_exchange_weak(seen, saturating_add(seen, bytes), order,
                                      std::memory_order_relaxed)) {
  }
}

}  // namespace kestrune::engine::fs
