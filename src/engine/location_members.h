// The members of a location's JSON form as its readers see them: the value reader and
// the streaming list reader share these, so both read and fail alike.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/types.h"

namespace kestrune::engine::location_members {

// Members by index, in declaration order (the order of the array form).
inline constexpr std::size_t kCount = 17;
inline constexpr std::size_t kRisk = 2;
inline constexpr std::size_t kPlatforms = 6;
inline constexpr std::size_t kIndicators = 12;

std::optional<std::size_t> index_of(std::string_view key);
std::string_view key_of(std::size_t index);

// Reads one member's value into `location`; the fault text otherwise. For a list or a
// map the streaming reader hands an empty one of the same kind, whose fault (if any)
// names only its kind.
std::optional<std::string> read(CacheLocation& location, std::size_t index,
                                const nlohmann::json& value);
// One element of a list of texts (platforms, indicators).
std::optional<std::string> read_list_text(const nlohmann::json& element, std::string& out);
// The first required member an object form left out.
std::optional<std::string> missing_required(const std::array<bool, kCount>& seen);
// An array form of `length` elements: too short (only when a member without default is
// missing), too long.
std::optional<std::string> short_array_fault(std::size_t length);
std::string long_array_fault(std::size_t length);
// The map form of a risk: a map with other than one key, or its one key and value.
std::string risk_map_size_fault();
std::expected<RiskLevel, std::string> risk_of_member(std::string_view name,
                                                     const nlohmann::json& value);

}  // namespace kestrune::engine::location_members
