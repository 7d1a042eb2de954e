// Forced include of the fuzz build (clang 16 with GCC 12's libstdc++).
//
// libstdc++ 12 offers <expected> only when __cpp_concepts >= 202002L, which
// clang 16 does not claim yet although it implements what the header needs
// (conditionally trivial special members, P0848). The header is included
// once here with the feature macro raised, and the macro is restored before
// anything else (<variant> above all) is read.
#pragma once

#if defined(__clang__) && defined(__cpp_concepts) && __cpp_concepts < 202002L
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmacro-redefined"
#pragma clang diagnostic ignored "-Wbuiltin-macro-redefined"
#undef __cpp_concepts
#define __cpp_concepts 202002L
#include <expected>
#undef __cpp_concepts
#define __cpp_concepts 201907L
#pragma clang diagnostic pop
#endif
