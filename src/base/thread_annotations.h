// Annotations for Clang's thread-safety analysis (-Wthread-safety): which
// mutex guards a field, which a function needs held, takes or gives back.
// The compiler then proves at build time that guarded fields are touched
// only under their lock. They expand to nothing on compilers without the
// attributes, so they cost nothing and change no code.
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION_ATTRIBUTE__(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif

// A type whose objects are locks (base::Mutex).
#define CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(capability(x))
// A type that holds a lock for its lifetime (base::MutexLock).
#define SCOPED_CAPABILITY THREAD_ANNOTATION_ATTRIBUTE__(scoped_lockable)

// A field read and written only with the given mutex held.
#define GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(guarded_by(x))

// The caller must hold the mutexes / must not hold them.
#define REQUIRES(...) THREAD_ANNOTATION_ATTRIBUTE__(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION_ATTRIBUTE__(locks_excluded(__VA_ARGS__))

// The function takes / gives back the mutexes (or, without arguments, the
// object it is called on).
#define ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE__(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION_ATTRIBUTE__(release_capability(__VA_ARGS__))

// The function asserts that the mutex is held; the analysis takes it as held
// from there on.
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(assert_capability(x))
