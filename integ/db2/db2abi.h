// The two ABIs DB2's C structures are laid out for here: LP64 (x86-64) and
// ILP32 (i386, where 8-byte members align to 4). The layout asserts of the
// DB2 structures give the offset and size each field's width and alignment
// make on each, so a field moved or resized fails the build of either.
#pragma once

#include <cstddef>

static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "only LP64 and ILP32 are laid out");
static_assert(sizeof(long) == sizeof(void*), "long follows the pointer width on both ABIs");

// `lp64` on an LP64 build, `ilp32` on an ILP32 one.
constexpr std::size_t Db2Abi(std::size_t lp64, std::size_t ilp32) {
  return sizeof(void*) == 8 ? lp64 : ilp32;
}
