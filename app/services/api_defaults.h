#pragma once

#include "build_settings.h"

#include <QString>

namespace ApiDefaults {
// The organisation's default API base, ending "/v1/mobile" (a build setting).
inline QString baseUrl()
{
    return QString::fromUtf8(BuildSettings::kApiBaseUrl);
}
} // namespace ApiDefaults
