// Entry points shared between the update commands and `vexa inspect hotfix`.
#pragma once

#include <string>

namespace vexa::tools {

// Prints the decrypted version record and its half-applied tasks; the exit code.
int InspectHotfix(const std::string& app, const std::string& data);

}  // namespace vexa::tools
