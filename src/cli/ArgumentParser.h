#pragma once

#include "cli/Options.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessvane::cli {

// Validates the arguments of a compression run (without the program name)
// and resolves the export profile. Throws CLIError with the first problem.
Options parseArguments(const std::vector<std::string>& arguments);

// The whole text as a floating-point number: no blanks, no trailing
// characters; "inf" and "nan" parse like any other number.
std::optional<double> parseDecimal(std::string_view text);

// A base-10 integer with an optional sign, digits only, without overflow.
std::optional<long long> parseInteger(std::string_view text);

// The shortest decimal text that reads back to value, with at least one
// fractional digit in plain notation ("150.0", "0.5", "1e+20", "inf").
std::string renderDouble(double value);

}  // namespace tessvane::cli
