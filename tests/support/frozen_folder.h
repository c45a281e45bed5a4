#pragma once
// A folder whose entries cannot change for as long as this object lives: nothing in it can be
// added, removed or renamed, even by root (the files in it can still be written). Root gets the
// file system's immutable flag, any other user a folder without write permission. Where neither
// takes (a file system without the flag, a process without the right to set it), frozen() is
// false and the test skips what needs it.

#include <filesystem>

namespace roomcore::test {

class FrozenFolder {
public:
    explicit FrozenFolder(std::filesystem::path folder);
    ~FrozenFolder();
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;

    bool frozen() const { return how_ != How::kNot; }
    // Lets the folder change again (also done at the end of the object's life).
    void thaw();

private:
    enum class How { kNot, kImmutableFlag, kNoWritePermission };
    std::filesystem::path folder_;
    How how_ = How::kNot;
    std::filesystem::perms permissions_before_{};
};

}  // namespace roomcore::test
