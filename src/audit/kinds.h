// Which objects of a course folder the audit reads, and as what: the kinds
// the copy rewrites (HTML, CSS, JS, XML, PDF), other text a learner opens
// (JSON, SVG, captions, notes), and media that is never downloaded.
//
// The kind comes from the key's extension, ignoring letter case; an object
// whose name has no extension is judged by its content type. Pure functions;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace audit {

// The kind of text that is not rewritten but may hold links, by extension:
// "json", "svg", "vtt", "md", "txt", ... (the extension in lower case);
// nullopt for anything else.
std::optional<std::string> NotCarriedTextKind(std::string_view key);

// Whether the key names raster images, audio, video or fonts.
bool IsMedia(std::string_view key);

// Whether the key's last path segment has no extension.
bool HasNoExtension(std::string_view key);

// The text kind of a content type ("application/json" is "json",
// "image/svg+xml" is "svg", "text/plain" is "txt", "text/html" is "html"),
// parameters and letter case ignored; nullopt when it is no text.
std::optional<std::string> TextKindOfContentType(std::string_view content_type);

}  // namespace audit
