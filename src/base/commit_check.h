// The calling thread's commit check (see ScopedCommitCheck in files.h), for
// changes that are not file replacements, such as removing a file.
#pragma once

namespace files {

// True unless the thread's current commit check says its change is no
// longer wanted; true when no check is set.
bool commitStillWanted();

}  // namespace files
