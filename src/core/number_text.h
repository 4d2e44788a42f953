// Numbers as text: the one place where the program turns floating-point values
// into the texts that logs, statements, documents and child environments show.
// Pure functions, safe from any thread.
#pragma once

#include <string>

namespace orvantis {

// The plain decimal form: the shortest digits that read back as the same value
// of the argument's type, never an exponent, no fraction when the value is whole
// ("50", "0.25", "29.97", "-0"); "NaN", "inf" and "-inf" for the rest.
std::string display_number(double v);
std::string display_number(float v);

}  // namespace orvantis
