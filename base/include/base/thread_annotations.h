#pragma once
// Lock annotations: Clang's thread-safety attributes where the compiler
// checks them, nothing elsewhere (g++), so members behind a mutex say so in
// a form a checker can read.
//
// Threading: macros only.

#if defined(__clang__)
#define GUARDED_BY(mutex) __attribute__((guarded_by(mutex)))
#else
#define GUARDED_BY(mutex)
#endif
