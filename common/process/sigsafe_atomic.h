/*
 * Whether an atomic of type T may be used from a signal handler: its
 * operations never take a lock.
 *
 * Where the compiler knows its instructions for T are lock-free, that is all.
 * The board's ARMv5TE has no atomic instructions at all (no LDREX/STREX):
 * there GCC calls libgcc's helpers for 1, 2 and 4 bytes, which use the Linux
 * kernel's user-space compare-and-swap (__kuser_cmpxchg) and take no lock,
 * so the compiler only says "sometimes lock-free". 8-byte atomics there go
 * to libatomic, which does take a lock: they may be shared between threads,
 * never with a signal handler.
 */
#ifndef SIGSAFE_ATOMIC_H
#define SIGSAFE_ATOMIC_H

#include <atomic>

template <class T>
inline constexpr bool bSigSafeAtomic = std::atomic<T>::is_always_lock_free
#if defined(__arm__) && defined(__linux__)
                                       || sizeof(T) <= 4
#endif
    ;

#endif
