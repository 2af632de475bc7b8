#pragma once

#include "build_settings.h"

#include <QString>

namespace ApiDefaults {
// The organisation's default API base, ending "/v1/mobile": a build setting, replaced by the environment
// variable ZENTOVA_API_BASE_URL when the program starts with it (see build_settings.h).
inline QString baseUrl()
{
    return QString::fromUtf8(BuildSettings::kApiBaseUrl);
}
} // namespace ApiDefaults
