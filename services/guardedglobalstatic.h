#pragma once

#include <atomic>
#include <cstdlib>

// A process-wide object that is made on first use, from any source file's
// static initialiser or from any thread, and deleted by the clean-up of static
// objects at process exit; from then on instance() returns null and never
// makes the object again.
//
//     struct ScannerTag;
//     Scanner *scanner = GuardedGlobalStatic<Scanner, ScannerTag>::instance();
//
// The object is built with `new T()` (give the template friendship for a
// private constructor). Tag tells apart two process-wide objects of one type;
// with the default, every use of GuardedGlobalStatic<T> in the program names
// the same object.
//
// Threads: instance() may race with itself. Each racer builds an object, one
// publishes it by an atomic compare-and-swap and the others delete theirs and
// take the published one, so constructors must tolerate being undone. The
// state lives in constant-initialised atomics, so it is valid before any
// dynamic initialiser of the program has run.
template<typename T, typename Tag = T>
class GuardedGlobalStatic
{
public:
    static T *instance()
    {
        T *object = pointer_.load(std::memory_order_acquire);
        if (object || destroyed_.load(std::memory_order_acquire))
            return object;

        T *made = new T();
        T *expected = nullptr;
        if (!pointer_.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
            delete made;
            return expected;
        }
        // Registered only now, so the object goes before every static object
        // that was complete when it was published.
        std::atexit(cleanUp);
        return made;
    }

    // The object when it exists, without making it.
    static T *existing() { return pointer_.load(std::memory_order_acquire); }

    // True once the process clean-up has deleted the object.
    static bool isDestroyed() { return destroyed_.load(std::memory_order_acquire); }

private:
    static void cleanUp()
    {
        // Marked first, so that code run by the destructor that asks for the
        // object gets null instead of a second object.
        destroyed_.store(true, std::memory_order_release);
        delete pointer_.exchange(nullptr, std::memory_order_acq_rel);
    }

    static std::atomic<T *> pointer_;
    static std::atomic<bool> destroyed_;
};

template<typename T, typename Tag>
std::atomic<T *> GuardedGlobalStatic<T, Tag>::pointer_{ nullptr };

template<typename T, typename Tag>
std::atomic<bool> GuardedGlobalStatic<T, Tag>::destroyed_{ false };
