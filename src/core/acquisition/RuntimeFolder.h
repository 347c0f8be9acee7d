#pragma once

#include <string>
#include <sys/types.h>

// The per-user runtime folder in which the simulated instrument links its
// port names and the program looks them up. Both choose it the way Qt
// chooses its runtime location, so they agree in every session, also one
// without XDG_RUNTIME_DIR (logged in over ssh or with su).
namespace ostrel::acquisition {

enum class CreateFolder {
    No,  // only look: a missing folder is not the runtime folder
    Yes, // create the chosen folder (mode 0700) when it is missing
};

// What the choice depends on.
struct RuntimeEnvironment {
    std::string xdgRuntimeDir; // $XDG_RUNTIME_DIR, empty when unset
    std::string tempDir;       // $TMPDIR, empty when unset
    uid_t uid { 0 };
    std::string userName; // of uid, from the password database
};

// This process's environment.
RuntimeEnvironment CurrentRuntimeEnvironment();

// $XDG_RUNTIME_DIR when it is a folder of this user's that only they can
// enter (mode 0700), else <temp>/runtime-<user name>, with <temp> $TMPDIR or
// /tmp, when that is such a folder. Empty when neither will do.
std::string RuntimeFolder(const RuntimeEnvironment&, CreateFolder);
// The same for this process.
std::string RuntimeFolder(CreateFolder);

}
