// Hiding passwords of connection strings from texts meant for people: logs,
// error messages, start-up reports. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvantis::pg {

// The URL with its password replaced by "********", fit for logs and reports:
// the user-info password and a "password" query parameter of a URL of any
// scheme (postgres://, http://), or every password= value of the key=value
// form.
std::string redact_url(const std::string& url);

// `text` with every password that `url` holds (as written, percent-decoded, or
// as libpq reads it) replaced by "********". A password that holds URL
// delimiters ("/?#@:,&=[]") may also be echoed in pieces, read as a host, port
// or database: its pieces are masked too. A password or piece of six
// characters or more is masked wherever it occurs; a shorter one only where
// libpq echoes a field (a double-quoted text, or the number after "port "),
// and not as a part of a longer word.
std::string mask_secrets(std::string text, std::string_view url);

}  // namespace orvantis::pg
