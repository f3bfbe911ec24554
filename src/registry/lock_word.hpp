// Looks at the table lock's bytes before the threads library does.
//
// The lock lives in shared memory that any process may write.  The threads
// library trusts its bytes: a kind word that reads as another sort of mutex
// (priority-protect, say) ends the process inside the library, and a lock
// word that names a thread which does not exist keeps every waiter waiting
// for ever, since no robust-list walk at that thread's death will ever come.
#pragma once

#include <pthread.h>

namespace zanthe::registry {

// Whether the mutex's kind is exactly the robust, process-shared kind the
// table's creation gives it.
bool lock_kind_is_ours(const pthread_mutex_t *mutex);

// When the lock word names an owner that is gone (no such thread, or a
// thread of a process that has no table mapped), marks the owner dead in
// the word, as the kernel does when a robust lock's holder dies: the next
// take answers EOWNERDEAD and the lock is recovered.  `thorough` also reads
// the named thread's mappings (dearer: done after a wait has timed out).
// Whether it marked it.
bool mark_vanished_owner_dead(pthread_mutex_t *mutex, bool thorough);

}  // namespace zanthe::registry
