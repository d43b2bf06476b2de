#pragma once
// The rule every new PIN must pass, and the recovery code made once per account.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tnv {

// In the order the rules are tried.
enum class PolicyOutcome { Blank, TooShort, TooLong, BadCharacters, TooWeak, Accepted };

PolicyOutcome check_secret_policy(std::string_view secret);
// "PIN_EMPTY", "PIN_TOO_SHORT", ...; empty for Accepted.
std::string_view policy_code(PolicyOutcome outcome);
// What a command answers before it takes the state lock: nothing, or the policy code alone.
std::expected<void, std::string> require_policy(std::string_view secret);

// Appends two upper-case hexadecimal digits per byte, high digit first.
void hex_encode(std::span<const std::uint8_t> bytes, std::string& out);
// Four groups of four upper-case hexadecimal digits joined by "-": 64 random bits.
std::string generate_recovery_code();

} // namespace tnv
