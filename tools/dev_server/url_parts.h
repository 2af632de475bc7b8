#pragma once

#include <optional>
#include <string>

// The pieces of an http:// URL that an httplib client needs: "http://host:port" and the rest.
struct UrlParts {
    std::string scheme;
    std::string host;
    int port = 80;
    std::string path; // begins with "/", query included

    static std::optional<UrlParts> parse(const std::string &url);
    std::string origin() const { return scheme + "://" + host + ":" + std::to_string(port); }
    std::string pathAndQuery() const { return path; }
};
