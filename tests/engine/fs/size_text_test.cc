/*
 * Checks parse_size_text on a number with an optional unit. Decimal units are powers of 1000 and
 * "i" units powers of 1024, with case ignored. Underscores, exponents, surrounding spaces and a
 * leading plus sign are accepted, and results are rounded to whole bytes. Text that does not parse
 * gives nullopt, which size_text_bytes turns into 0.
 */
#include "engine/fs/size_text.h"

#include <gtest/gtest.h>

namespace kestrune::engine::fs {
namespace {

TEST(SizeText, DecimalAndBinaryUnits) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  } cases[] = {
      {"0B", 0},
      {"12.3kB", 12'300},
      {"1.5GB", 1'500'000'000},
      {"1.2GB", 1'200'000'000},
      {"2.5gb", 2'500'000'000},
      {"512", 512},
      {"512B", 512},
      {"1K", 1000},
      {"1KiB", 1024},
      {"2GiB", 2'147'483'648},
      {"1.5MiB", 1'572'864},
      {"3TB", 3'000'000'000'000},
      {"1PB", 1'000'000'000'000'000},
      {"1EB", 1'000'000'000'000'000'000},
      {"1e3", 1000},
      {"1.5e3kB", 1'500'000},
      {"1_000 kB", 1'000'000},
      {" 4.0 MB ", 4'000'000},
      {"0.4B", 0},  // rounded to whole bytes
      {"0.5B", 1},
      {"+7B", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_size_text(c.text), std::optional<std::uint64_t>(c.bytes)) << c.text;
  }
}

TEST(SizeText, TextsThatDoNotParseCountAsZero) {
  for (const char* text : {"", "B", "kB", "abc", "12XB", "1.2.3MB", "-5MB", "12 kB extra", "1QB",
                           "20EB" /* beyond 64 bits */, "1BB"}) {
    EXPECT_EQ(parse_size_text(text), std::nullopt) << text;
    EXPECT_EQ(size_text_bytes(text), 0u) << text;
  }
}

}  // namespace
}  // namespace kestrune::engine::fs
