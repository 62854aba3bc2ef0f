// A hint to bring memory into the cache before it is read; it changes no value, and compilers
// without the builtin get no hint.
#ifndef OSTREL_KERNEL_PREFETCH_H
#define OSTREL_KERNEL_PREFETCH_H

#if defined(__GNUC__)
#define OSTREL_PREFETCH(p) __builtin_prefetch(p)
#else
#define OSTREL_PREFETCH(p) ((void)(p))
#endif

#endif
