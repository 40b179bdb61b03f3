// URL escaping and filtering for the HTML escaper.
#pragma once

#include <string>
#include <string_view>

#include "template/context.h"

namespace vorn::gotmpl {

// Whether a URL is safe to follow: it has no scheme, or the scheme is http,
// https or mailto (case-insensitively).
bool isSafeURL(std::string_view s);

// The start of a URL attribute: a URL with an unsafe scheme ("javascript:")
// becomes "#ZgotmplZ". Trusted URLs pass unchanged.
std::string urlFilter(std::string_view s, ContentType t);

// Percent-encodes every byte but the unreserved ones (for query parts:
// "a&b=c d" becomes "a%26b%3dc%20d"). Trusted URLs are normalised instead.
std::string urlEscaper(std::string_view s, ContentType t);

// Percent-encodes what may not stand in a URL (spaces, quotes, non-ASCII
// bytes ...) but keeps the reserved characters and valid escapes.
std::string urlNormalizer(std::string_view s, ContentType t);

// A srcset value: every URL of the comma-separated list filtered and
// normalised; an element with an unsafe URL or odd metadata becomes
// "#ZgotmplZ". A trusted URL is normalised with its commas encoded.
std::string srcsetFilterAndEscaper(std::string_view s, ContentType t);

// Appends s percent-encoded (norm: keep reserved characters and valid
// escapes) to out; returns whether anything was encoded.
bool processURLOnto(std::string_view s, bool norm, std::string& out);

// The filter, escaper and normaliser above, appending what they return to `out`.
void urlFilterOnto(std::string_view s, ContentType t, std::string& out);
void urlEscaperOnto(std::string_view s, ContentType t, std::string& out);
void urlNormalizerOnto(std::string_view s, ContentType t, std::string& out);

}  // namespace vorn::gotmpl
