/*
 * Splits a plain http URL at its delimiters into host, port and path, giving nullopt for another
 * scheme, a bad port or no host.
 */
#include "url_parts.h"

#include <charconv>

std::optional<UrlParts> UrlParts::parse(const std::string &url)
{
    UrlParts parts;
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    parts.scheme = url.substr(0, schemeEnd);
    if (parts.scheme != "http")
        return std::nullopt;
    const auto authorityStart = schemeEnd + 3;
    const auto pathStart = url.find('/', authorityStart);
    const std::string authority = url.substr(authorityStart, pathStart == std::string::npos ? std::string::npos
                                                                                            : pathStart - authorityStart);
    parts.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    const auto colon = authority.rfind(':');
    // Without a colon, npos as the length takes the whole authority and the port stays 80.
    parts.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), parts.port);
        // from_chars stops at the first non-digit, so the end check refuses "80x"; an empty port
        // sets error.
        if (error != std::errc() || end != port.data() + port.size() || parts.port <= 0 || parts.port > 65535)
            return std::nullopt;
    }
    if (parts.host.empty())
        return std::nullopt;
    return parts;
}
