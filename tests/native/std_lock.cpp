// ProgramLock for the native tests: one std::mutex per lock, made on first
// use, so that ThreadSanitizer sees the real synchronisation.
#include <map>
#include <mutex>

#include "frame/services.h"

static std::mutex& MutexOf(ProgramLock& lock)
{
    static std::mutex registryLock;
    static std::map<const ProgramLock*, std::mutex> mutexes;
    std::lock_guard<std::mutex> hold(registryLock);
    return mutexes[&lock];  // map nodes stay where they are
}

void AcquireLock(ProgramLock& lock)
{
    MutexOf(lock).lock();
}

void ReleaseLock(ProgramLock& lock)
{
    MutexOf(lock).unlock();
}
