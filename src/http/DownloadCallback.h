// A party waiting for a file: (destination path, error) -> true when it wants no more reports.
// Parties have an identity so a repeated registration can be recognised.
#pragma once

#include <string>

#include "core/Delegate.h"
#include "http/DownloadArg.h"

namespace vexa::http {

using DownloadCallback = core::Delegate<bool(const std::string&, ErrorType)>;

}  // namespace vexa::http
