#pragma once

#include <optional>
#include <string>
#include <string_view>

// base64url without padding (RFC 4648 §5), as used by JWTs and JWKs. Padding is tolerated when decoding;
// any other character outside the alphabet makes the text undecodable.
std::optional<std::string> base64UrlDecode(std::string_view text);
std::string base64UrlEncode(std::string_view bytes);
