// The table of the module's functions, in the order they are created.
#pragma once
#include "python/function_type.h"

namespace pyquorvix {

inline constexpr int kFunctionCount = 37;
extern const FunctionDef kFunctions[kFunctionCount];

}  // namespace pyquorvix
