// The JSON string escaping of everything the tool writes as JSON (the batch
// progress file, the audit's JSON Lines). Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Which control characters besides C0 (U+0000..U+001F) are escaped.
enum class JsonControls {
  kC0,   // the progress file's form: DEL and C1 stay as they are
  kAll,  // DEL (U+007F) and C1 (U+0080..U+009F) too, for text read on a terminal
};

// Appends `s` as a JSON string that is also safe to embed in HTML and
// JavaScript: \" \\ \n \r \t, other control characters and < > & as \u00XX,
// U+2028/U+2029 escaped, each byte that is not valid UTF-8 as \ufffd.
void AppendJsonString(std::string& out, std::string_view s,
                      JsonControls controls = JsonControls::kC0);

}  // namespace base
