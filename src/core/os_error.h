// The error of a failed system call, in the one form the program shows them:
// the system's text and its number, "No such file or directory (os error 2)".
// Pure function, safe from any thread.
#pragma once

#include "core/error.h"

namespace orvantis {

// An Error whose message is strerror(err) followed by " (os error {err})".
Error os_error(int err);

}  // namespace orvantis
