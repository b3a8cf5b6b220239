#pragma once
// A process's claim on a folder of tables, held while the object lives.
//
// A rebuild claims its table's folder exclusively for its whole run: the
// working names there ("__temp.*", "test.txt", see tableutils.h) are its own
// from its first look at them to its last file moved back or removed, so two
// rebuilds in one folder never meet there. The table utilities (rename,
// delete, copy, re-create) claim the folders they work in shared: several run
// at once, but none beside a rebuild, which moves a table's files aside and
// creates new ones without holding any of them open.
//
// The claim is a flock on the folder itself, opened read-only as a folder:
//   - the system drops it when the process ends in any way, so a killed
//     rebuild never leaves its folder claimed;
//   - nothing is written into the folder, so no file of the claim is ever
//     left beside the tables or met under a working name;
//   - it belongs to the open folder, not to a name: two paths of one folder
//     (a link, a relative and an absolute path) meet on one claim, and two
//     claims in one process are as separate as in two processes.
// A folder that cannot be opened or locked (no read permission, a network
// file system without flock) cannot be claimed.
//
// Invariant: fd_ >= 0 exactly when State() is kHeld.
#include <string>

namespace sv::engine {

class TFolderClaim {
public:
    enum class TKind { kShared, kExclusive };
    enum class TState {
        kHeld,
        kRebuildRunning,   // an exclusive claim is held elsewhere
        kSharedHeld,       // only shared claims are held elsewhere (an exclusive claim was asked)
        kUnavailable,      // the folder cannot be opened or locked; Error() tells why
    };

    // Folder: a folder path, with or without its trailing '/'; "" is the
    // current folder. Never blocks: a claim held elsewhere answers at once.
    TFolderClaim(const std::string& folder, TKind kind);
    ~TFolderClaim();
    TFolderClaim(const TFolderClaim&) = delete;
    TFolderClaim& operator=(const TFolderClaim&) = delete;

    TState State() const { return state_; }
    bool Held() const { return state_ == TState::kHeld; }
    // The errno of an unavailable claim.
    int Error() const { return error_; }

private:
    int fd_ = -1;
    TState state_ = TState::kUnavailable;
    int error_ = 0;
};

}  // namespace sv::engine
